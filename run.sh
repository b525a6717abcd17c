#!/bin/sh
# Runs the Quillon server side on this machine, as the suite runs it: through
# the service control manager.
#   ./run.sh          install missing packages, build what is installed (not the tests
#                     and benchmarks: ./test.sh builds those), install into the install root
#                     and start every service of the suite (install/bin/quillon-suite start):
#                     QuillonMysql (MariaDB), QuillonDIDazura (qlimservice keeping didazura
#                     running) and the stand-ins of the outside servers
#   ./run.sh stop     stop every service
#   ./run.sh status   show every service; exit code 0 when every one runs, 3 otherwise
# stop and status make nothing; any other word, or a second one, prints the
# usage and exits with 2.
# Settings (environment): QUILLON_ROOT install root (default ./install),
# BUILD_DIR build folder (default build), JOBS parallel build jobs,
# QUILLON_DB_PORT MariaDB port of a new install root (default 3310; afterwards
# [mysqld] port of QuillonAppServer/xampp/mysql/bin/my.ini, which quillon-suite
# start carries into the IM server's and the importer's settings), QUILLON_SCM_DIR
# service registry (default <install root>/scm).
# Running it again is harmless: settings and data are kept, the programs are
# replaced by the new build and their services started again.  One run at a
# time: while another run or a start of the install root runs (they hold
# install.lock of its MariaDB folder), it is refused before anything is
# stopped, built or installed.
set -eu
cd "$(dirname "$0")"
usage() {
    echo "usage: ./run.sh [start|stop|status]" >&2
    exit 2
}
[ $# -le 1 ] || usage
command=${1:-start}
case $command in
start | stop | status) ;;
*) usage ;;
esac
root=${QUILLON_ROOT:-$PWD/install}
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

if [ "$command" != start ]; then
    # stop and status look at the install root only: nothing is made.
    suite=$root/bin/quillon-suite
    if [ ! -x "$suite" ]; then
        echo "run.sh: $root holds no installed suite yet: run ./run.sh first" >&2
        # status: not running (3); stop: nothing that could be stopped (1).
        [ "$command" = status ] && exit 3
        exit 1
    fi
    root=$(cd "$root" && pwd -P)
    QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
    export QUILLON_SCM_DIR
    exec "$root/bin/quillon-suite" "$command"
fi

ini=$root/QuillonAppServer/xampp/mysql/bin/my.ini
new_tree=
[ -f "$ini" ] || new_tree=yes
port_number() {
    case $1 in
    "" | *[!0-9]* | 0*) return 1 ;;
    esac
    [ ${#1} -le 5 ] && [ "$1" -le 65535 ]
}
if [ -n "${QUILLON_DB_PORT:-}" ]; then
    port_number "$QUILLON_DB_PORT" ||
        { echo "run.sh: QUILLON_DB_PORT=$QUILLON_DB_PORT is no port number (1-65535)" >&2; exit 2; }
    how="to change its port, stop QuillonMysql, set [mysqld] port in $ini and run ./run.sh again"
    [ -n "$new_tree" ] || echo "run.sh: QUILLON_DB_PORT=$QUILLON_DB_PORT is ignored: $root has its database already; $how" >&2
fi
mkdir -p "$root"
root=$(cd "$root" && pwd -P)
ini=$root/QuillonAppServer/xampp/mysql/bin/my.ini
QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
export QUILLON_SCM_DIR
suite=$root/bin/quillon-suite

# One run at a time, beside the starts of this install root: this run holds
# install.lock of its MariaDB folder (quillon-suite and the database's install
# script take it too) from here to the end of the start it runs, on descriptor
# 9, which quillon-suite and that script take as their own hold.  While
# another run or a start holds it, this one is refused before anything is
# stopped, built or installed.  The build's programs do not inherit it.
lock=$root/QuillonAppServer/xampp/mysql/install.lock
mkdir -p "$(dirname "$lock")"
(umask 077 && : >>"$lock") && exec 9>>"$lock" || { echo "run.sh: cannot open $lock" >&2; exit 1; }
flock -n 9 || { echo "run.sh: another run or a start of $root holds $lock: wait for it to end" >&2; exit 1; }

tools/deps.sh 9>&-
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null 9>&-
cmake --build "$build" -j "$jobs" 9>&-
# Running programs cannot be overwritten: their services stop first.
if [ -x "$suite" ]; then
    "$suite" stop-programs
elif [ -x "$root/bin/quillon-sc" ]; then # an install root of the older layout
    "$root/bin/quillon-sc" stop QuillonDIDazura >/dev/null 2>&1 9>&- || true
    sleep 1
fi
cmake --install "$build" --prefix "$root" >/dev/null 9>&-
if [ -n "$new_tree" ] && [ -n "${QUILLON_DB_PORT:-}" ]; then
    sed -i "s/^port=.*/port=$QUILLON_DB_PORT/" "$ini"
fi
exec "$suite" start
