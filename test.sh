#!/bin/sh
# Builds everything, tests and benchmarks included, and runs every test
# against a private MariaDB server.
#   ./test.sh [ctest options...]      e.g. ./test.sh -R jabberd
#   QUILLON_SANITIZE=1 ./test.sh      the same build and tests in build-sanitize/
#                                     with AddressSanitizer and UndefinedBehaviorSanitizer:
#                                     a test fails on any finding (tools/sanitizers/
#                                     holds the suppressions of third-party code)
set -eu
cd "$(dirname "$0")"
tools/deps.sh
build=${BUILD_DIR:-build}
sanitize=OFF
if [ "${QUILLON_SANITIZE:-0}" = 1 ]; then
    build=${BUILD_DIR:-build-sanitize}
    sanitize=ON
    supp=$PWD/tools/sanitizers
    # Two settings for code that is not ours: Chromium inside QtWebEngine frees
    # some objects with a sized delete of another size, a report ASan cannot
    # suppress by library (new_delete_type_mismatch=0); GNU Pth takes a new
    # thread's signal mask from memory it never sets, which ASan's fill pattern
    # turns into a mask that blocks SIGUSR1 (malloc_fill_byte=0, as fresh memory).
    export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:new_delete_type_mismatch=0:malloc_fill_byte=0
    export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=$sanitize >/dev/null
# The programs and, beside them, the tests and benchmarks (target quillon_tests).
cmake --build "$build" -j "$jobs" --target all quillon_tests
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
