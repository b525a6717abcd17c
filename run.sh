#!/bin/sh
# Runs the Quillon server side on this machine, as the suite runs it: through
# the service control manager.
#   ./run.sh          install missing packages, build, install into the install root,
#                     register and start the service QuillonMysql (the suite's MariaDB
#                     on 127.0.0.1:3310), install the service QuillonDIDazura with
#                     "qlimservice -install" and start it; it starts didazura with
#                     ledgra and keeps it running
#   ./run.sh stop     stop both services (QuillonDIDazura ends didazura)
#   ./run.sh status   show the services and whether didazura answers
# Settings (environment): QUILLON_ROOT install root (default ./install),
# BUILD_DIR build folder (default build), JOBS parallel build jobs,
# QUILLON_DB_PORT MariaDB port (default 3310), QUILLON_SCM_DIR service registry
# (default <install root>/scm).
# Running it again is harmless: MariaDB keeps running, QuillonDIDazura is
# restarted on the freshly installed build; existing data and config.xml are kept.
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
QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
export QUILLON_SCM_DIR
sc="$root/bin/quillon-sc"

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

# didazura and MariaDB started by an earlier run.sh without the service manager.
stop_didazura() { stop_pid "$im/didazura.pid" 100; }
stop_mariadb() { stop_pid "$dbdir/mysqld.pid" 600; }

# The state of a service (RUNNING, STOPPED, ...), or MISSING.
svc_state() {
    [ -x "$sc" ] || { echo MISSING; return 0; }
    "$sc" query "$1" 2>/dev/null | sed -n 's/^STATE *: [0-9]* \([A-Z_]*\).*/\1/p' | grep . || echo MISSING
}
svc_image() { "$sc" query "$1" 2>/dev/null | sed -n 's/^BINARY_PATH_NAME : //p'; }

# Waits up to $3 tenths of a second for service $1 to reach state $2.
svc_wait() {
    i=0
    while [ "$(svc_state "$1")" != "$2" ]; do
        i=$((i + 1))
        [ $i -gt "$3" ] && return 1
        sleep 0.1
    done
}

# Stops service $1 and waits up to $2 tenths of a second for STOPPED; a plain
# program gets SIGKILL when it still runs $2 tenths after SIGTERM.
svc_stop() {
    case $(svc_state "$1") in
    MISSING | STOPPED) return 0 ;;
    esac
    QUILLON_SCM_KILL_GRACE_MS=$(($2 * 80)) "$sc" stop "$1" >/dev/null || true
    svc_wait "$1" STOPPED "$2" || { say "service $1 did not stop" >&2; return 1; }
    say "service $1 stopped"
}

start_mariadb() {
    if [ "$(svc_state QuillonMysql)" = RUNNING ]; then
        say "MariaDB already runs as service QuillonMysql on 127.0.0.1:$port ($dbdir)"
        return 0
    fi
    stop_mariadb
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
    mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    image="$mariadbd --defaults-file=$dbdir/server.cnf"
    if [ "$(svc_state QuillonMysql)" != MISSING ] && [ "$(svc_image QuillonMysql)" != "$image" ]; then
        "$sc" delete QuillonMysql
    fi
    if [ "$(svc_state QuillonMysql)" = MISSING ]; then
        "$sc" create QuillonMysql "$image" --plain --start auto --description "Quillon MySQL" >/dev/null
        say "registered service QuillonMysql"
    fi
    "$sc" start QuillonMysql
    i=0
    while ! mariadb --no-defaults -S "$dbsock" -u root -e 'select 1' >/dev/null 2>&1; do
        i=$((i + 1))
        if [ $i -gt 600 ] || [ "$(svc_state QuillonMysql)" = STOPPED ]; then
            say "MariaDB did not start" >&2; tail -20 "$dbdir/error.log" >&2; exit 1
        fi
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
            svc_stop QuillonMysql 1200
            rm -rf "$dbdir/data"
            exit 1
        fi
    fi
    say "MariaDB runs as service QuillonMysql on 127.0.0.1:$port (user quillon, password quillon; $dbdir)"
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

# Installs the service QuillonDIDazura (qlimservice -install) and starts it;
# the service starts didazura beside it and keeps it running.
start_im() {
    stop_didazura
    write_config
    rm -f "$im/didazura.sock"
    if [ "$(svc_state QuillonDIDazura)" != MISSING ] && [ "$(svc_image QuillonDIDazura)" != "$im/qlimservice" ]; then
        "$im/qlimservice" -uninstall
    fi
    if [ "$(svc_state QuillonDIDazura)" = MISSING ]; then
        out=$("$im/qlimservice" -install)
        [ -z "$out" ] || { say "qlimservice -install: $out" >&2; exit 1; }
        say "installed service QuillonDIDazura ($im/qlimservice)"
    fi
    "$sc" start QuillonDIDazura
    i=0
    while :; do
        if [ "$(svc_state QuillonDIDazura)" = STOPPED ]; then
            say "service QuillonDIDazura ended at start; the end of $QUILLON_SCM_DIR/logs/quillondidazura.log:" >&2
            tail -5 "$QUILLON_SCM_DIR/logs/quillondidazura.log" >&2
            exit 1
        fi
        if echo "<xdb type='get' to='run@localhost' from='run.sh' ns='run:ping' id='ping'/>" |
            "$im/xdbsend" "$im/didazura.sock" >/dev/null 2>&1; then
            break
        fi
        i=$((i + 1))
        if [ $i -gt 150 ]; then
            say "didazura does not answer on $im/didazura.sock; the end of $QUILLON_SCM_DIR/logs/quillondidazura.log:" >&2
            tail -5 "$QUILLON_SCM_DIR/logs/quillondidazura.log" >&2
            say "(the service starts didazura only when no process named didazura runs on this machine)" >&2
            exit 1
        fi
        sleep 0.1
    done
    say "service QuillonDIDazura runs didazura (socket $im/didazura.sock, log $QUILLON_SCM_DIR/logs/quillondidazura.log)"
}

status() {
    for name in QuillonMysql QuillonDIDazura; do say "service $name: $(svc_state $name)"; done
    if echo "<xdb type='get' to='run@localhost' from='run.sh' ns='run:ping' id='ping'/>" |
        "$im/xdbsend" "$im/didazura.sock" >/dev/null 2>&1; then
        say "didazura answers on $im/didazura.sock"
    else
        say "didazura does not answer"
    fi
    say "more: QUILLON_SCM_DIR=$QUILLON_SCM_DIR $sc query [NAME]"
}

case "${1:-start}" in
stop)
    svc_stop QuillonDIDazura 300 || true
    stop_didazura
    svc_stop QuillonMysql 1200 || true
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
    # The running service host and didazura are replaced by the new build.
    svc_stop QuillonDIDazura 300
    cmake --install "$build" --prefix "$root" >/dev/null
    mkdir -p "$root/QuillonAppServer" "$im"
    start_mariadb
    start_im
    ;;
*)
    echo "usage: ./run.sh [start|stop|status]" >&2
    exit 2
    ;;
esac
