#!/bin/sh
# Runs the Quillon server side on this machine, as the suite runs it: through
# the service control manager.
#   ./run.sh          install missing packages, build, install into the install root
#                     and start every service of the suite (install/bin/quillon-suite start):
#                     QuillonMysql (MariaDB), QuillonDIDazura (qlimservice keeping didazura
#                     running) and the stand-ins of the outside servers
#   ./run.sh stop     stop every service
#   ./run.sh status   show every service
# Settings (environment): QUILLON_ROOT install root (default ./install),
# BUILD_DIR build folder (default build), JOBS parallel build jobs,
# QUILLON_DB_PORT MariaDB port of a new install root (default 3310; afterwards
# [mysqld] port of QuillonAppServer/xampp/mysql/bin/my.ini), QUILLON_SCM_DIR
# service registry (default <install root>/scm).
# Running it again is harmless: settings and data are kept, the programs are
# replaced by the new build and their services started again.
set -eu
cd "$(dirname "$0")"
root=${QUILLON_ROOT:-$PWD/install}
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
mkdir -p "$root"
root=$(cd "$root" && pwd -P)
QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
export QUILLON_SCM_DIR
suite=$root/bin/quillon-suite

case "${1:-start}" in
stop | status)
    [ -x "$suite" ] || { echo "run.sh: $root holds no installed suite yet: run ./run.sh first" >&2; exit 1; }
    exec "$suite" "$1"
    ;;
start)
    tools/deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$jobs"
    # Running programs cannot be overwritten: their services stop first.
    if [ -x "$suite" ]; then
        "$suite" stop-programs
    elif [ -x "$root/bin/quillon-sc" ]; then # an install root of the older layout
        "$root/bin/quillon-sc" stop QuillonDIDazura >/dev/null 2>&1 || true
        sleep 1
    fi
    ini=$root/QuillonAppServer/xampp/mysql/bin/my.ini
    new_tree=
    [ -f "$ini" ] || new_tree=yes
    cmake --install "$build" --prefix "$root" >/dev/null
    if [ -n "$new_tree" ] && [ -n "${QUILLON_DB_PORT:-}" ]; then
        sed -i "s/^port=.*/port=$QUILLON_DB_PORT/" "$ini"
    fi
    exec "$suite" start
    ;;
*)
    echo "usage: ./run.sh [start|stop|status]" >&2
    exit 2
    ;;
esac
