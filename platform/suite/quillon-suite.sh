#!/bin/sh
# Runs the installed suite through the service control manager, as the suite
# runs at boot.
#   quillon-suite start          set up what is missing and start every service:
#                                QuillonMysql (MariaDB from QuillonAppServer/xampp/mysql/bin/my.ini),
#                                QuillonDIDazura (qlimservice keeping didazura running) and the
#                                stand-ins of the outside servers (quillon-standin)
#   quillon-suite stop           stop every service
#   quillon-suite stop-programs  stop every service but MariaDB (before the programs are replaced)
#   quillon-suite status         show every service; exit code 0 when every one
#                                runs, 3 otherwise
# The install root is the folder above this command's bin/.  The registry of
# the service control manager is $QUILLON_SCM_DIR (default <install root>/scm).
# Running start again is harmless: what exists is kept, stopped services start.
# start also carries the port of my.ini into config.xml and tarnwick.xml of
# the IM server, in each database block that names this machine.
set -eu
bin=$(cd "$(dirname "$0")" && pwd -P)
root=$(dirname "$bin")
app=$root/QuillonAppServer
im=$root/QuillonDIDazura
mysqldir=$app/xampp/mysql
ini=$mysqldir/bin/my.ini
QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
export QUILLON_SCM_DIR
sc=$bin/quillon-sc

# Outside servers: service, folder under QuillonAppServer, install script; in
# the order the suite starts them.
standins="QuillonFileArkServer netfilesServer Install_QuillonFileArkServer.sh
QuillonOfflineServer offlineServer Install_QuillonOfflineServer.sh
QuillonApache xampp/apache apache_installservice.sh
QuillonP2PServer p2p_trans Install_QuillonP2PServer.sh
QuillonTransferServer p2p_trans Install_QuillonTransferServer.sh
QuillonConfigServer . Install_QuillonConfigServer.sh
RI_DidaVurOredoza PushMsgService InstallPushMsgService.sh
quillonsmsserver SMSSend Install_QuillonSMSServer.sh"

say() { echo "quillon-suite: $*"; }
warn() { echo "quillon-suite: $*" >&2; }

# The state of a service (RUNNING, STOPPED, ...), or MISSING.
svc_state() {
    "$sc" query "$1" 2>/dev/null | sed -n 's/^STATE *: [0-9]* \([A-Z_]*\).*/\1/p' | grep . || echo MISSING
}
svc_image() { "$sc" query "$1" 2>/dev/null | sed -n 's/^BINARY_PATH_NAME : //p'; }
svc_log() { echo "$QUILLON_SCM_DIR/logs/$(echo "$1" | tr '[:upper:]' '[:lower:]').log"; }

# Waits up to $3 tenths of a second for service $1 to reach state $2.
svc_wait() {
    i=0
    while [ "$(svc_state "$1")" != "$2" ]; do
        i=$((i + 1))
        [ $i -gt "$3" ] && return 1
        sleep 0.1
    done
}

# Stops service $1, waiting up to $2 tenths of a second; a plain program still
# running then gets SIGKILL.
svc_stop() {
    case $(svc_state "$1") in
    MISSING | STOPPED) return 0 ;;
    esac
    QUILLON_SCM_KILL_GRACE_MS=$(($2 * 80)) "$sc" stop "$1" >/dev/null || true
    svc_wait "$1" STOPPED "$2" || { warn "service $1 did not stop"; return 1; }
    say "service $1 stopped"
}

# Runs an install script in its folder.
install_service() {
    (cd "$1" && /bin/sh "./$2") || { warn "$1/$2 failed"; return 1; }
}

# Sends SIGTERM to the process of a pid file and waits up to $2 tenths of a second.
stop_pid() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    if kill "$pid" 2>/dev/null; then
        i=0
        while kill -0 "$pid" 2>/dev/null; do
            i=$((i + 1))
            [ $i -gt "$2" ] && { kill -9 "$pid" 2>/dev/null || true; break; }
            sleep 0.1
        done
    fi
    rm -f "$1"
}

# A [mysqld] option of my.ini.
mysql_option() { my_print_defaults --defaults-file="$ini" mysqld | sed -n "s/^--$1=//p" | tail -1; }
mysql_port() { p=$(mysql_option port); echo "${p:-3306}"; }
password_of() { sed -n 's/^password=//p' "$mysqldir/$1.cnf" | tail -1; }
sql() { mariadb --defaults-file="$mysqldir/root.cnf" -h 127.0.0.1 -P "$(mysql_port)" "$@"; }

# A QuillonMysql registered with another option file (the older layout ran
# QuillonMysql/server.cnf) is stopped and registered again by the install script.
replace_foreign_mysql() {
    image=$(svc_image QuillonMysql)
    case $image in
    "" | *"$ini"*) return 0 ;;
    esac
    svc_stop QuillonMysql 1200 || return 1
    "$sc" delete QuillonMysql >/dev/null || return 1
    say "service QuillonMysql ran $image; it is registered again with $ini"
}

# The data folder of the older layout (<root>/QuillonMysql/data) is moved to
# the datadir of my.ini; its accounts are then set again by the install script,
# so the fixed password the older layout gave the account quillon gives way to
# one of this installation (also in config.xml and tarnwick.xml).
adopt_older_data() {
    old=$root/QuillonMysql
    [ -d "$old/data/mysql" ] || return 0
    datadir=$(mysql_option datadir)
    if [ -d "$datadir/mysql" ]; then
        warn "$old/data is left as it is: $datadir already holds the suite's databases"
        return 0
    fi
    if [ -n "$(ls -A "$datadir" 2>/dev/null)" ]; then
        warn "cannot move $old/data to $datadir: that folder holds other files"
        return 1
    fi
    stop_pid "$old/mysqld.pid" 600
    rmdir "$datadir" 2>/dev/null || true
    mkdir -p "$(dirname "$datadir")"
    mv "$old/data" "$datadir"
    rm -f "$mysqldir/root.cnf" "$mysqldir/quillon.cnf"
    say "moved the data folder of the older layout $old/data to $datadir"
}

start_mysql() {
    install_service "$mysqldir" mysql_installservice.sh || return 1
    port=$(mysql_port)
    if [ "$(svc_state QuillonMysql)" != RUNNING ]; then
        "$sc" start QuillonMysql >/dev/null || return 1
    fi
    i=0
    while ! sql -e 'select 1' >/dev/null 2>&1; do
        i=$((i + 1))
        if [ $i -gt 600 ] || [ "$(svc_state QuillonMysql)" = STOPPED ]; then
            warn "MariaDB did not start on port $port; the end of its log:"
            tail -5 "$(mysql_option log-error)" >&2 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
    # Databases that are missing are created from the database scripts; one
    # whose script fails is dropped again, so the next start tries afresh.
    for f in "$root/share/db/"*.sql; do
        [ -e "$f" ] || continue
        name=$(basename "$f" .sql)
        [ -z "$(sql -N -e "SHOW DATABASES LIKE '$name'")" ] || continue
        say "creating the database $name"
        if ! { sql -e "CREATE DATABASE \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" &&
            sql --show-warnings "$name" <"$f"; } >"$mysqldir/load-$name.log" 2>&1; then
            cat "$mysqldir/load-$name.log" >&2
            sql -e "DROP DATABASE IF EXISTS \`$name\`" || true
            warn "the database $name could not be created"
            return 1
        fi
        rm -f "$mysqldir/load-$name.log"
    done
    say "service QuillonMysql: MariaDB on port $port of every address ($ini)"
}

# A config.xml of the older layout names no client listeners, and the console
# only edits the entries that are there: the shipped ones are added to it.
add_client_listeners() {
    f=$im/config.xml
    grep -q "<service id=[\"']c2s[\"']" "$f" && return 0
    block=$(sed -n '/<!-- Client listeners/,/<\/io>/p' "$im/config.xml.in" 2>/dev/null)
    [ -n "$block" ] || return 0
    (umask 077 && BLOCK=$block awk '!done && /<xdb/ { print ENVIRON["BLOCK"]; print ""; done = 1 } { print }' \
        "$f" >"$f.new") && mv "$f.new" "$f"
    say "$f: added the client listeners of the IM server"
    svc_stop QuillonDIDazura 300 # it starts again below with them
}

# This machine's names and addresses, one a line.
own_addresses() {
    printf '%s\n' 127.0.0.1 localhost ::1 "$(hostname)" $(hostname -I 2>/dev/null)
}

# The database blocks of config.xml and tarnwick.xml that name this machine
# take the port of my.ini, as the console's database dialog writes it; a block
# that names another machine is left as it is.  A running IM server is
# stopped when its file changed: it starts again below with the new port.
follow_db_port() {
    port=$(mysql_port)
    own=$(own_addresses | grep . | tr '\n' ' ')
    for f in "$im/config.xml" "$im/tarnwick.xml"; do
        [ -f "$f" ] || continue
        (umask 077 && OWN=" $own" PORT=$port awk '
            function flush(  ip) {
                ip = block
                if (match(ip, /<ip>[^<]*<\/ip>/)) {
                    ip = substr(ip, RSTART + 4, RLENGTH - 9)
                    gsub(/^[ \t]+|[ \t]+$/, "", ip)
                    if (ip != "" && index(ENVIRON["OWN"], " " ip " "))
                        gsub(/<port>[^<]*<\/port>/, "<port>" ENVIRON["PORT"] "</port>", block)
                }
                printf "%s", block
                block = ""; inside = 0
            }
            /<(orbdb|quillondb|msg_db|user_db)>/ { inside = 1 }
            inside { block = block $0 "\n"; if ($0 ~ /<\/(orbdb|quillondb|msg_db|user_db)>/) flush(); next }
            { print }
            END { if (inside) printf "%s", block }' "$f" >"$f.new") || { rm -f "$f.new"; return 1; }
        if cmp -s "$f" "$f.new"; then
            rm -f "$f.new"
            continue
        fi
        mv "$f.new" "$f"
        say "$f: the database port is now $port (as in $ini)"
        [ "$f" = "$im/config.xml" ] && svc_stop QuillonDIDazura 300
    done
    return 0
}

ping_im() {
    echo "<xdb type='get' to='suite@localhost' from='quillon-suite' ns='suite:ping' id='ping'/>" |
        "$im/xdbsend" "$im/didazura.sock" >/dev/null 2>&1
}

start_im() {
    add_client_listeners
    image=$(svc_image QuillonDIDazura)
    if [ -n "$image" ] && [ "$image" != "$im/qlimservice" ]; then
        svc_stop QuillonDIDazura 300 || true
        "$sc" delete QuillonDIDazura >/dev/null
    fi
    if [ "$(svc_state QuillonDIDazura)" = MISSING ]; then
        install_service "$im" Install_QlIMService.sh || return 1
    fi
    if [ "$(svc_state QuillonDIDazura)" != RUNNING ]; then
        "$sc" start QuillonDIDazura >/dev/null || return 1
    fi
    i=0
    while ! ping_im; do
        i=$((i + 1))
        if [ "$(svc_state QuillonDIDazura)" = STOPPED ] || [ $i -gt 150 ]; then
            warn "didazura does not answer on $im/didazura.sock; the end of $(svc_log QuillonDIDazura):"
            tail -5 "$(svc_log QuillonDIDazura)" >&2 || true
            warn "(the service starts $im/didazura only when no process runs that program file)"
            return 1
        fi
        sleep 0.1
    done
    say "service QuillonDIDazura: didazura answers on $im/didazura.sock"
}

# Installs and starts one stand-in; answers whether it runs and listens.
start_standin() {
    name=$1 folder=$app/$2 script=$3
    if [ "$(svc_state "$name")" = MISSING ]; then
        install_service "$folder" "$script" >/dev/null || return 1
    fi
    if [ "$(svc_state "$name")" != RUNNING ]; then
        "$sc" start "$name" >/dev/null || return 1
    fi
    log=$(svc_log "$name")
    i=0
    while ! tail -1 "$log" 2>/dev/null | grep -q "stands in"; do
        i=$((i + 1))
        if [ "$(svc_state "$name")" = STOPPED ] || [ $i -gt 100 ]; then
            warn "service $name did not start: $(tail -1 "$log" 2>/dev/null)"
            return 1
        fi
        sleep 0.1
    done
    say "service $name: $(tail -1 "$log" | sed 's/^quillon-standin: [^ ]* //')"
}

all_services() {
    echo QuillonMysql
    echo QuillonDIDazura
    echo "$standins" | while read -r name _; do echo "$name"; done
}

# Shows every service; answers whether every one runs.
status() {
    all=0
    for name in $(all_services); do
        state=$(svc_state "$name")
        printf '%-24s %s\n' "$name" "$state"
        [ "$state" = RUNNING ] || all=1
    done
    if ping_im; then say "didazura answers on $im/didazura.sock"; else say "didazura does not answer"; fi
    [ -f "$ini" ] && say "MariaDB: port $(mysql_port) (QuillonAppServer/xampp/mysql/bin/my.ini); accounts in $mysqldir/root.cnf and quillon.cnf"
    say "service logs: $QUILLON_SCM_DIR/logs/; more: QUILLON_SCM_DIR=$QUILLON_SCM_DIR $sc query [NAME]"
    return $all
}

stop_programs() {
    rc=0
    for name in $(all_services | sed '1d'); do
        svc_stop "$name" 300 || rc=1
    done
    return $rc
}

case "${1:-}" in
start)
    mkdir -p "$QUILLON_SCM_DIR"
    failed=
    replace_foreign_mysql || exit 1
    adopt_older_data || exit 1
    start_mysql || exit 1
    follow_db_port || exit 1
    start_im || failed="$failed QuillonDIDazura"
    echo "$standins" | {
        bad=
        while read -r name folder script; do
            start_standin "$name" "$folder" "$script" || bad="$bad $name"
        done
        [ -z "$bad" ] || { warn "not running:$bad"; exit 1; }
    } || failed="$failed stand-ins"
    [ -z "$failed" ] || exit 1
    ;;
stop)
    rc=0
    stop_programs || rc=1
    svc_stop QuillonMysql 1200 || rc=1
    exit $rc
    ;;
stop-programs)
    stop_programs
    ;;
status)
    status || exit 3
    ;;
*)
    echo "usage: quillon-suite start|stop|stop-programs|status" >&2
    exit 2
    ;;
esac
