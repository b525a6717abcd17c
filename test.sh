#!/bin/sh
# Builds everything and runs every test against a private MariaDB server.
#   ./test.sh [ctest options...]      e.g. ./test.sh -R jabberd
set -eu
cd "$(dirname "$0")"
tools/deps.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
