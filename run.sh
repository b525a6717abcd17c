#!/bin/sh
# Runs the Quillon server side on this machine.
#   ./run.sh          install missing packages, build, install into the install root,
#                     start the suite's MariaDB on 127.0.0.1:3310 and didazura
#   ./run.sh stop     stop didazura and the suite's MariaDB
#   ./run.sh status   show what runs
# Settings (environment): QUILLON_ROOT install root (default ./install),
# BUILD_DIR build folder (default build), JOBS parallel build jobs,
# QUILLON_DB_PORT MariaDB port (default 3310).
# Running it again is harmless: MariaDB keeps running, didazura is restarted on
# the freshly installed build; existing data and config.xml are kept.
set -eu
cd "$(dirname "$0")"
src=$(pwd)
root=${QUILLON_ROOT:-$src/install}
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
port=${QUILLON_DB_PORT:-3310}

mkdir -p "$root"
root=$(cd "$root" && pwd)
im="$root/QuillonDIDazura"
dbdir="$root/QuillonMysql"
dbsock="$dbdir/mysqld.sock"

say() { echo "run.sh: $*"; }
alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Sends SIGTERM to the process of a pid file and waits up to $2 tenths of a second.
stop_pid() {
    pidfile=$1 tries=$2
    alive "$pidfile" || { rm -f "$pidfile"; return 0; }
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt "$tries" ]; then
            say "process $pid did not stop; killing it"
            kill -9 "$pid" 2>/dev/null || true
            break
        fi
        sleep 0.1
    done
    rm -f "$pidfile"
}

stop_didazura() { stop_pid "$im/didazura.pid" 100; }
stop_mariadb() { stop_pid "$dbdir/mysqld.pid" 600; }

start_mariadb() {
    if alive "$dbdir/mysqld.pid"; then
        say "MariaDB already runs on 127.0.0.1:$port ($dbdir)"
        return 0
    fi
    first=
    if [ ! -d "$dbdir/data/mysql" ]; then
        first=yes
        mkdir -p "$dbdir/data" "$dbdir/tmp"
        say "creating the MariaDB data folder $dbdir/data"
        mariadb-install-db --no-defaults --datadir="$dbdir/data" --user="$(id -un)" \
            --auth-root-authentication-method=socket --skip-test-db >"$dbdir/install.log" 2>&1 || {
            cat "$dbdir/install.log" >&2; exit 1; }
    fi
    mkdir -p "$dbdir/tmp"
    cat >"$dbdir/server.cnf" <<CNF
[mariadbd]
datadir=$dbdir/data
socket=$dbsock
port=$port
bind-address=127.0.0.1
pid-file=$dbdir/mysqld.pid
tmpdir=$dbdir/tmp
log-error=$dbdir/error.log
user=$(id -un)
sql_mode=NO_ENGINE_SUBSTITUTION
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
skip-name-resolve
local-infile=1
CNF
    cat >"$dbdir/client.cnf" <<CNF
[client]
host=127.0.0.1
port=$port
user=quillon
password=quillon
default-character-set=utf8mb4
[Didazura]
default-character-set=utf8mb4
CNF
    if ss -ltnH "sport = :$port" 2>/dev/null | grep -q .; then
        say "port $port is taken by another program; set QUILLON_DB_PORT" >&2
        exit 1
    fi
    nohup mariadbd --defaults-file="$dbdir/server.cnf" >/dev/null 2>&1 &
    i=0
    while ! mariadb --no-defaults -S "$dbsock" -u root -e 'select 1' >/dev/null 2>&1; do
        i=$((i + 1))
        if [ $i -gt 600 ]; then say "MariaDB did not start" >&2; tail -20 "$dbdir/error.log" >&2; exit 1; fi
        sleep 0.1
    done
    if [ -n "$first" ]; then
        mariadb --no-defaults -S "$dbsock" -u root -e "
            CREATE USER IF NOT EXISTS 'quillon'@'127.0.0.1' IDENTIFIED BY 'quillon';
            CREATE USER IF NOT EXISTS 'quillon'@'localhost' IDENTIFIED BY 'quillon';
            GRANT ALL PRIVILEGES ON *.* TO 'quillon'@'127.0.0.1' WITH GRANT OPTION;
            GRANT ALL PRIVILEGES ON *.* TO 'quillon'@'localhost' WITH GRANT OPTION;"
        say "loading the db/ scripts"
        if ! "$src/db/load.sh" --defaults-file="$dbdir/client.cnf" >"$dbdir/load.log" 2>&1; then
            cat "$dbdir/load.log" >&2
            say "loading db/ failed; the data folder is removed so the next run starts afresh" >&2
            stop_mariadb
            rm -rf "$dbdir/data"
            exit 1
        fi
    fi
    say "MariaDB runs on 127.0.0.1:$port (user quillon, password quillon; $dbdir)"
}

write_config() {
    [ -f "$im/config.xml" ] && return 0
    if [ -f "$im/config.xml.in" ]; then
        say "writing $im/config.xml: ledgra against 127.0.0.1:$port"
        sed "s/@QUILLON_DB_PORT@/$port/g" "$im/config.xml.in" >"$im/config.xml"
        return 0
    fi
    say "writing a sample $im/config.xml"
    cat >"$im/config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<jabber>
  <!-- Unix socket for xdb packets, beside this file unless absolute. -->
  <socket>didazura.sock</socket>
  <!-- The storage component: modules named in <load>, their configuration beside it. -->
  <xdb id="xdb">
    <load>
    </load>
  </xdb>
</jabber>
XML
}

start_didazura() {
    stop_didazura
    write_config
    rm -f "$im/didazura.sock"
    (cd "$im" && exec nohup ./didazura --config "$im/config.xml" --socket "$im/didazura.sock" \
        >>"$im/didazura.log" 2>&1 </dev/null) &
    echo $! >"$im/didazura.pid"
    i=0
    while :; do
        if ! alive "$im/didazura.pid"; then
            say "didazura ended at start; the end of $im/didazura.log:" >&2
            tail -5 "$im/didazura.log" >&2
            rm -f "$im/didazura.pid"
            exit 1
        fi
        if echo "<xdb type='get' to='run@localhost' from='run.sh' ns='run:ping' id='ping'/>" |
            "$im/xdbsend" "$im/didazura.sock" >/dev/null 2>&1; then
            break
        fi
        i=$((i + 1))
        if [ $i -gt 100 ]; then say "didazura does not answer on $im/didazura.sock" >&2; exit 1; fi
        sleep 0.1
    done
    say "didazura runs (pid $(cat "$im/didazura.pid"), socket $im/didazura.sock, log $im/didazura.log)"
}

status() {
    if alive "$dbdir/mysqld.pid"; then say "MariaDB: running, 127.0.0.1:$port"; else say "MariaDB: stopped"; fi
    if alive "$im/didazura.pid"; then say "didazura: running, $im/didazura.sock"; else say "didazura: stopped"; fi
}

case "${1:-start}" in
stop)
    stop_didazura
    stop_mariadb
    status
    ;;
status)
    status
    ;;
start)
    tools/deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" --prefix "$root" >/dev/null
    mkdir -p "$root/QuillonAppServer" "$im"
    start_mariadb
    start_didazura
    ;;
*)
    echo "usage: ./run.sh [start|stop|status]" >&2
    exit 2
    ;;
esac
