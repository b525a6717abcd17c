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
# start also carries the port of my.ini, and a password the database's install
# script made anew, into config.xml and tarnwick.xml of the IM server, in each
# database block that names this machine; a running IM server whose database
# settings changed starts again.  The IM server counts as started once it
# serves a storage request from each of its databases (orb5 and quillondb).
# The older layout's data moves only once the database's install script has
# judged my.ini (--check).  One start runs at a time (a second is refused).  SIGINT, SIGTERM or SIGHUP
# while an install script runs is passed on to it, which is waited for while
# it undoes its change; while the older layout's data moves, it is held and
# acted on once that move is complete or put back (the move runs in a session
# of its own, out of reach of a terminal's signals).  stop and stop-programs,
# too, are refused while a start runs.
set -eu
# (The folders by the shell alone: each command started costs a start's time.)
case $0 in
*/*) bin=${0%/*} bin=${bin:-/} ;;
*) bin=. ;;
esac
bin=$(cd "$bin" && pwd -P)
root=${bin%/*} root=${root:-/}
app=$root/QuillonAppServer
im=$root/QuillonDIDazura
mysqldir=$app/xampp/mysql
ini=$mysqldir/bin/my.ini
QUILLON_SCM_DIR=${QUILLON_SCM_DIR:-$root/scm}
export QUILLON_SCM_DIR
sc=$bin/quillon-sc
judge=$bin/quillon-judge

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

# Their names, in that order (by the shell alone).
standin_names=
while read -r name _; do standin_names="$standin_names $name"; done <<EOF
$standins
EOF

say() { echo "quillon-suite: $*"; }
warn() { echo "quillon-suite: $*" >&2; }

# The fields of service $1 that quillon-sc query prints, read by the shell
# alone (the waits below ask often): $q_state (RUNNING, STOPPED, ...; MISSING
# when there is no such service), $q_checkpoint and $q_hint (ms), $q_image
# (its command line).
svc_query() {
    q_state=MISSING q_checkpoint=0 q_hint=0 q_image=
    q=$("$sc" query "$1" 2>/dev/null) || return 0
    while IFS=: read -r field value; do
        value=${value#"${value%%[! ]*}"}
        case $field in
        "BINARY_PATH_NAME "*) q_image=$value ;;
        "STATE "*) value=${value#* }; q_state=${value%% *} ;;
        "CHECKPOINT "*) q_checkpoint=${value%% *} ;;
        "WAIT_HINT "*) q_hint=${value%% *} ;;
        esac
    done <<EOF
$q
EOF
    q_state=${q_state:-MISSING}
    case $q_checkpoint in "" | *[!0-9]*) q_checkpoint=0 ;; esac
    case $q_hint in "" | *[!0-9]*) q_hint=0 ;; esac
}
# Every registered service's state, asked in one run of quillon-sc (query
# with no name: a line "NAME STATE PID" a service), into $registry; $listed
# says whether the list was read.
svc_states() { registry=$("$sc" query 2>/dev/null) && listed=true || { registry= listed=false; }; }
# The state of service $1 in $registry into $q_state (MISSING when it is not
# there); names compared as the registry compares them, without regard to
# the case of ASCII letters.
svc_state_in() {
    q_state=MISSING
    while read -r q_name q_listed _; do
        if [ "$q_name" = "$1" ]; then q_state=$q_listed; return 0; fi
    done <<EOF
$registry
EOF
    lower "$1"
    q_wanted=$low
    while read -r q_name q_listed _; do
        lower "$q_name"
        if [ "$low" = "$q_wanted" ]; then q_state=$q_listed; return 0; fi
    done <<EOF
$registry
EOF
}
# $1 with its ASCII letters in lower case into $low, by the shell alone.
lower() {
    rest=$1 low=
    while [ -n "$rest" ]; do
        c=${rest%"${rest#?}"} rest=${rest#?}
        case $c in
        [ABCDEFGHIJKLMNOPQRSTUVWXYZ])
            upper=ABCDEFGHIJKLMNOPQRSTUVWXYZ lowers=abcdefghijklmnopqrstuvwxyz
            upper=${upper%%"$c"*}
            while [ -n "$upper" ]; do upper=${upper#?} lowers=${lowers#?}; done
            c=${lowers%"${lowers#?}"}
            ;;
        esac
        low=$low$c
    done
}
# The log of service $1 into $log: its name in lower case (as quillon-sc
# names it).
svc_log() {
    lower "$1"
    log=$QUILLON_SCM_DIR/logs/$low.log
}

# Waits up to $3 tenths of a second for service $1 to reach state $2, and
# longer while a pending change goes on: each new checkpoint the service
# reports gives it the wait hint it reports with it (the service host waits
# for the IM server's own stop so, then kills it).
svc_wait() {
    left=$3 seen=
    while :; do
        svc_query "$1"
        [ "$q_state" = "$2" ] && return 0
        case $q_state in
        *_PENDING)
            if [ "$q_checkpoint" != "$seen" ]; then
                seen=$q_checkpoint
                [ $((q_hint / 100 + 1)) -le "$left" ] || left=$((q_hint / 100 + 1))
            fi
            ;;
        esac
        [ "$left" -gt 0 ] || return 1
        left=$((left - 1))
        sleep 0.1
    done
}

# Stops service $1, waiting up to $2 tenths of a second, or as long as the
# service reports progress of its stop; a plain program still running after
# 80% of $2 gets SIGKILL.
svc_stop() {
    svc_query "$1"
    case $q_state in
    MISSING | STOPPED) return 0 ;;
    esac
    QUILLON_SCM_KILL_GRACE_MS=$(($2 * 80)) "$sc" stop "$1" >/dev/null || true
    svc_wait "$1" STOPPED "$2" || { warn "service $1 did not stop"; return 1; }
    say "service $1 stopped"
}

# Runs an install script in its folder, in a session of its own with SIGINT
# and SIGQUIT as a program gets them (not ignored, as a background command of
# a script would have them): SIGINT, SIGTERM or SIGHUP to this command is
# passed on to it, and it is waited for while it undoes what it began; this
# command then ends with that signal's code.
installing=
signalled=
holding=false
pass_on() {
    signalled=$1
    ! $holding || return 0
    [ -n "$installing" ] || ended_by_signal
    kill -"$1" "$installing" 2>/dev/null || true
}
trap 'pass_on INT' INT
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP
ended_by_signal() {
    case $signalled in
    INT) exit 130 ;;
    TERM) exit 143 ;;
    HUP) exit 129 ;;
    esac
}
install_service() {
    ended_by_signal
    installed=$1/$2
    shift 2
    (cd "${installed%/*}" && exec setsid -w env --default-signal=INT,QUIT /bin/sh "./${installed##*/}" "$@") &
    installing=$!
    while :; do
        signalled_before=$signalled
        wait "$installing" && rc=0 || rc=$?
        # A signal that arrived meanwhile ended the wait, not the script.
        [ "$signalled" != "$signalled_before" ] && kill -0 "$installing" 2>/dev/null || break
    done
    installing=
    ended_by_signal
    [ "$rc" -eq 0 ] || { warn "$installed failed"; return 1; }
}

# Judges, and with $1 = stop ends, the process $pid of the older layout's pid
# file: whether it is a MariaDB server of the data folder $olddata (quillon-judge
# older-server says how).  stop: SIGTERM, SIGKILL after $2 tenths of a second.
# Answers 0 (it is that server; stop: it ended), 1 (it is not, or it ended),
# 2 (it runs but cannot be read), 3 (it does not end); any other code (the
# judge itself ended) is 2.
older_server() {
    "$judge" older-server "$1" "$pid" "$olddata" "${2:-0}" && return 0 || is=$?
    case $is in 1 | 3) return $is ;; *) return 2 ;; esac
}

# The process id of the older layout's pid file $1 into $pid; refused (one
# line) when it holds no process id or names a process that cannot be read.
older_pid() {
    pid=$(tr -d ' \t\r\n' <"$1")
    case $pid in
    "" | *[!0-9]* | 0*)
        warn "$1 holds no process id: end the server of $olddata, remove that file and start again"
        return 1
        ;;
    esac
    older_server judge && is=0 || is=$?
    if [ $is -ne 0 ] && [ $is -ne 1 ]; then
        warn "process $pid of $1 cannot be read (/proc/$pid): end the server of $olddata, remove that file and start again"
        return 1
    fi
}

# Ends the server of the data folder $olddata whose process id the pid file $1
# holds: SIGTERM, SIGKILL after $2 tenths of a second, only while that
# process is that server.  A pid file that holds no process id (0, a negative
# or no number) is refused.
stop_older_server() {
    [ -f "$1" ] || return 0
    older_pid "$1" || return 1
    older_server stop "$2" && is=0 || is=$?
    case $is in
    0 | 1) ;;
    3)
        warn "the server of $olddata (process $pid) does not end"
        return 1
        ;;
    *)
        warn "process $pid of $1 cannot be read (/proc/$pid): end the server of $olddata and start again"
        return 1
        ;;
    esac
    rm -f "$1"
}

# An option of my.ini as the server takes it from its groups (quillon-judge options).
mysql_option() { "$judge" options "$ini" "$1"; }
# The password of account $1 as MariaDB's client reads its option file (the
# last one it gives), into $pw; my_print_defaults' lines read by the shell.
password_of() {
    pw= given=$(my_print_defaults --defaults-file="$mysqldir/$1.cnf" client client-server client-mariadb mysql \
        mariadb-client) || given=
    while IFS= read -r line; do
        case $line in --password=*) pw=${line#--password=} ;; esac
    done <<EOF
$given
EOF
    given=
}
mysql_port() { p=$(mysql_option port); echo "${p:-3306}"; }
# The port of my.ini ($port), where this machine's clients reach the server
# there ($address, as mysql_address says) and its socket ($socket, where it
# names one from /), asked of the judge at once.
mysql_endpoint() {
    values=$("$judge" options "$ini" port bind-address socket) || values=
    { IFS= read -r port || :; IFS= read -r address || :; IFS= read -r socket || :; } <<EOF
$values
EOF
    port=${port:-3306}
    case ${address%%,*} in
    "" | 0.0.0.0 | :: | "*") address=127.0.0.1 ;;
    *) address=${address%%,*} ;;
    esac
    case $socket in /*) ;; *) socket= ;; esac
}
# Where this machine's clients reach the server: the first address of
# bind-address in my.ini, 127.0.0.1 where it listens on every address.
mysql_address() {
    a=$(mysql_option bind-address)
    case ${a%%,*} in
    "" | 0.0.0.0 | :: | "*") echo 127.0.0.1 ;;
    *) echo "${a%%,*}" ;;
    esac
}
# A statement as root on the port of my.ini ($port and $address once
# start_mysql read them).  The client reads no file of certificate
# authorities (SSL_CERT_FILE): reading the system's took most of each
# connection's time, for a check the client makes only where an option file
# asks for it (the system's folder of them, looked up by name, then serves).
sql() {
    SSL_CERT_FILE=/dev/null mariadb --defaults-file="$mysqldir/root.cnf" --protocol=tcp -h "${address:-$(mysql_address)}" \
        -P "${port:-$(mysql_port)}" "$@"
}

# Whether QuillonMysql is registered with another option file (the older
# layout ran QuillonMysql/server.cnf); its command line then in $image.
foreign_mysql() {
    svc_query QuillonMysql
    image=$q_image
    case $image in
    "" | *"$ini"*) return 1 ;;
    esac
}

# A QuillonMysql registered with another option file is stopped and
# registered again by the install script.
replace_foreign_mysql() {
    foreign_mysql || return 0
    svc_stop QuillonMysql 1200 || return 1
    "$sc" delete QuillonMysql >/dev/null || return 1
    say "service QuillonMysql ran $image; it is registered again with $ini"
}

# The data folder of the older layout (<root>/QuillonMysql/data) is moved to
# the datadir of my.ini, where the server looks for it: into the folder itself
# where that is an empty folder (named through a link, or a mount point), in
# its place otherwise; its accounts are then set again by the install script,
# so the fixed password the older layout gave the account quillon gives way to
# one of this installation (also in config.xml and tarnwick.xml), and root
# takes the password of root.cnf when there is one.  check_older_data makes
# every check of the move before anything changes; adopt=true: it is to be
# made.  The older layout's service is registered again only once its data
# is in place.
adopt=false
check_older_data() {
    old=$root/QuillonMysql
    [ -d "$old/data/mysql" ] || return 0
    datadir=$(mysql_option datadir)
    case $datadir in
    /*) ;;
    *) warn "cannot move $old/data: the datadir '$datadir' of $ini is not a path from /"; return 1 ;;
    esac
    target=$(readlink -m -- "$datadir")
    if [ -d "$target/mysql" ]; then
        warn "$old/data is left as it is: $datadir already holds the suite's databases"
        return 0
    fi
    if [ -n "$(ls -A "$target" 2>/dev/null)" ]; then
        warn "cannot move $old/data to $datadir: that folder holds other files"
        return 1
    fi
    if [ -d "$target" ]; then
        owner=$(stat -c %U "$target")
        case $owner in
        root | quillon-mysql | "$(id -un)") ;;
        *)
            warn "cannot move $old/data to $datadir: that folder belongs to the account $owner"
            return 1
            ;;
        esac
    fi
    olddata=$(cd "$old/data" && pwd -P)
    if ! same_mount "$olddata" "$target"; then
        warn "cannot move $old/data to $datadir: that lies on another file system (or mount), where it would be copied"
        return 1
    fi
    [ ! -f "$old/mysqld.pid" ] || older_pid "$old/mysqld.pid" || return 1
    adopt=true
}
# Whether the folder $1 and the path $2 (or the nearest folder above it that
# exists) lie on one mount of one file system, where the move is renames alone.
same_mount() { "$judge" same-mount "$1" "$2"; }
# Moves the older data folder to $target (one mount of one file system: each
# step a rename): its entries into that folder where it exists, the folder
# itself otherwise.  An entry that cannot be moved puts back those moved
# before it.  Answers 0 (moved), 1 (nothing moved) or 2 (what was moved
# could not all be put back: said here).
move_older_data() {
    if [ ! -d "$target" ]; then
        mkdir -p "$(dirname "$target")" && mv "$old/data" "$target" || return 1
        return 0
    fi
    moved=
    for entry in "$old/data"/* "$old/data"/.[!.]* "$old/data"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        if ! mv "$entry" "$target/"; then
            left=$(printf '%s' "$moved" | while IFS= read -r back; do
                [ -z "$back" ] || mv "$target/$back" "$old/data/" || echo "$back"
            done)
            [ -e "$target/$name" ] || [ -L "$target/$name" ] && left="$left $name"
            [ -z "$left" ] && return 1
            warn "the data of $old/data could not be put back: $(echo $left) lie in $target, the rest in $old/data"
            return 2
        fi
        moved="$moved$name
"
    done
    rmdir "$old/data"
}
# The older server ends (its service with it) and its data moves, in a run of
# this command in a session of its own (move-older-data), which no signal of
# the terminal reaches: the move is complete or put back before it ends.  A
# signal to this command meanwhile is held until then, and ends it after.
adopt_older_data() {
    $adopt || return 0
    holding=true
    (exec setsid -w "$bin/${0##*/}" move-older-data) &
    moving=$!
    while :; do
        signalled_before=$signalled
        wait "$moving" && rc=0 || rc=$?
        [ "$signalled" != "$signalled_before" ] && kill -0 "$moving" 2>/dev/null || break
    done
    holding=false
    ended_by_signal
    return "$rc"
}
move_older_server_data() {
    ran=false
    if foreign_mysql; then
        svc_query QuillonMysql
        case $q_state in
        STOPPED | MISSING) ;;
        *) ran=true ;;
        esac
        svc_stop QuillonMysql 1200 || return 1
    fi
    moved_rc=1
    if stop_older_server "$old/mysqld.pid" 600; then
        move_older_data && moved_rc=0 || moved_rc=$?
    fi
    if [ $moved_rc -ne 0 ]; then
        [ $moved_rc -eq 2 ] || warn "$old/data stays where it was"
        ! $ran || "$sc" start QuillonMysql >/dev/null || true
        return 1
    fi
    rm -f "$mysqldir/quillon.cnf"
    named=$datadir
    [ "$target" = "$datadir" ] || named="$datadir (that is $target)"
    say "moved the data folder of the older layout $old/data to $named"
}

# The install script leaves the database blocks to follow_blocks, which
# follows them once the service's server serves.
start_mysql() {
    install_service "$mysqldir" mysql_installservice.sh --blocks-after-start || return 1
    mysql_endpoint
    svc_query QuillonMysql
    if [ "$q_state" != RUNNING ]; then
        "$sc" start QuillonMysql >/dev/null || return 1
    fi
    # The server takes connections once its socket (of my.ini) is there; until
    # then, one try in ten.
    i=0 state=
    while ! { { { [ -n "$socket" ] && [ -S "$socket" ]; } || [ $((i % 10)) -eq 0 ]; } &&
        sql -e 'select 1' >/dev/null 2>&1; }; do
        i=$((i + 1))
        # (Its state asked every half second: a server that ended is seen soon enough.)
        [ $((i % 5)) -ne 0 ] && [ $i -le 600 ] || { svc_query QuillonMysql; state=$q_state; }
        if [ $i -gt 600 ] || [ "$state" = STOPPED ]; then
            # A server that runs is never said not to have started.
            if [ "$state" = RUNNING ]; then
                warn "MariaDB runs (service QuillonMysql) but root ($mysqldir/root.cnf) reaches it on no port $port" \
                    "of $address; the end of its log:"
            else
                warn "MariaDB did not start on port $port; the end of its log:"
            fi
            tail -5 "$(mysql_option log-error)" >&2 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
    # Databases that are missing (from one list of the server's, or the start
    # ends) are created from the database scripts; one whose creation or
    # script fails is dropped again, so the next start tries afresh.
    present=$(sql -N -B -e 'SHOW DATABASES' 2>&1) || {
        warn "cannot list the databases of MariaDB on port $port: $present"
        return 1
    }
    for f in "$root/share/db/"*.sql; do
        [ -e "$f" ] || continue
        name=${f##*/}
        name=${name%.sql}
        case "
$present
" in *"
$name
"*) continue ;; esac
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
    [ -f "$im/config.xml.in" ] || return 0
    rc=0
    why=$("$bin/quillon-dbblocks" listeners "$f" "$im/config.xml.in" 2>&1) || rc=$?
    case $rc in
    0) ;;
    3) return 0 ;;
    *) warn "${why#quillon-dbblocks: }"; return 0 ;;
    esac
    say "$f: added the client listeners of the IM server"
    svc_stop QuillonDIDazura 300 # it starts again below with them
}

# The database blocks of config.xml and tarnwick.xml that name this machine
# follow the server once it serves: they take its port, and the password of
# an account that the database's install script set anew (accounts.pending)
# or of quillon where a block has none or the older layout's.  quillon-dbblocks
# first opens a connection through each block's new values as the IM server
# and the importer open theirs: a block through which none opens is left as it
# was, and named.
follow_blocks() {
    pending=$(cat "$mysqldir/accounts.pending" 2>/dev/null) || pending=
    left=false
    # The passwords go to quillon-dbblocks over a pipe (printf is the shell's own).
    password_of root
    root_password=$pw
    password_of quillon
    quillon_password=$pw pw=
    for settings in "im $im/config.xml" "importer $im/tarnwick.xml"; do
        file=${settings#* }
        [ -f "$file" ] || continue
        rc=0
        why=$(printf 'root %s\nquillon %s\n' "$root_password" "$quillon_password" |
            "$bin/quillon-dbblocks" follow "${settings%% *}" "$file" "$port" $pending 2>&1) || rc=$?
        [ -z "$why" ] || echo "$why" | while IFS= read -r line; do warn "${line#quillon-dbblocks: }"; done
        case $rc in
        0) say "$file: its database blocks that name this machine follow this server (port $port)" ;;
        3) ;;
        5) left=true ;;
        *) return 1 ;;
        esac
    done
    root_password= quillon_password=
    # An account stays pending while a block of this machine has not taken its password.
    $left || rm -f "$mysqldir/accounts.pending"
}

# The database blocks the IM server reads from its config.xml (read with an
# XML parser by quillon-dbblocks), as a checksum.
im_db_settings() {
    "$bin/quillon-dbblocks" show im "$im/config.xml" 2>/dev/null | cksum
}
# The checksum of the database blocks the IM server was last started with here.
im_started=$im/didazura.dbsettings

# Whether didazura serves storage requests from both of its databases: a vCard
# read from orb5 and an offline-store read from quillondb, of an owner that has
# neither, each answered without an error.  $why says what failed.
im_serves() {
    why=
    for request in "vcard-temp orb5" "jabber:x:offline quillondb"; do
        ns=${request% *} database=${request#* }
        answer=$("$im/xdbsend" "$im/didazura.sock" 2>&1 <<EOF
<xdb type='get' to='quillon-suite-check@localhost' from='quillon-suite' ns='$ns' id='check'/>
EOF
        ) || { why="no answer on $im/didazura.sock: $answer"; return 1; }
        case $answer in
        *"type='result'"* | *'type="result"'*) ;;
        *) why="a read of $database ($ns) was answered with an error: $answer"; return 1 ;;
        esac
    done
}

# Why didazura could not open a pool, from the lines $1 on of its service log
# $log: the pool's block, where it connects, the account and MariaDB's error.
pool_failure() {
    line=$(awk -v from="$1" 'NR >= from && /^ledgra: cannot connect/ { last = $0 } END { if (last != "") print last }' \
        "$log" 2>/dev/null)
    [ -n "$line" ] || return 1
    database=$(echo "$line" | sed -n 's/.*, database \([^:]*\):.*/\1/p')
    pool=$("$bin/quillon-dbblocks" show im "$im/config.xml" 2>/dev/null |
        DATABASE=$database awk -F '\t' '$6 == ENVIRON["DATABASE"] { print $1; exit }')
    why="didazura cannot open its database pool ${pool:-of $database}: ${line#ledgra: }"
}

start_im() {
    add_client_listeners
    svc_query QuillonDIDazura
    image=$q_image
    if [ -n "$image" ] && [ "$image" != "$im/qlimservice" ]; then
        svc_stop QuillonDIDazura 300 || true
        "$sc" delete QuillonDIDazura >/dev/null
    fi
    svc_query QuillonDIDazura
    if [ "$q_state" = MISSING ]; then
        install_service "$im" Install_QlIMService.sh || return 1
    fi
    started_with=$(cat "$im_started" 2>/dev/null) || started_with=
    svc_query QuillonDIDazura
    if [ "$q_state" = RUNNING ] && [ "$(im_db_settings)" != "${started_with:-$1}" ]; then
        say "the database settings of $im/config.xml changed: the IM server starts again with them"
        svc_stop QuillonDIDazura 300 || return 1
    fi
    svc_log QuillonDIDazura
    from=$(($({ wc -l <"$log"; } 2>/dev/null || echo 0) + 1))
    svc_query QuillonDIDazura
    if [ "$q_state" != RUNNING ]; then
        im_db_settings >"$im_started.new" && mv "$im_started.new" "$im_started"
        "$sc" start QuillonDIDazura >/dev/null || return 1
    fi
    deadline=$(($(date +%s) + 60))
    while ! im_serves; do
        if pool_failure "$from"; then
            warn "$why"
            return 1
        fi
        svc_query QuillonDIDazura
        if [ "$q_state" = STOPPED ] || [ "$(date +%s)" -gt $deadline ]; then
            warn "didazura does not serve storage requests: $why; the end of $log:"
            tail -5 "$log" >&2 || true
            warn "(the service starts $im/didazura only when no process runs that program file)"
            return 1
        fi
        sleep 0.1
    done
    say "service QuillonDIDazura: didazura serves storage requests from orb5 and quillondb on $im/didazura.sock"
}

# Installs the stand-ins that are missing and starts those that do not run
# (their states asked in one run before the installs and one after), which
# await_standin then waits for: $launched names those started or running,
# $bad those that could not be.
launch_standins() {
    launched= bad= made=false
    svc_states
    while read -r name folder script; do
        svc_state_in "$name"
        [ "$q_state" = MISSING ] || continue
        install_service "$app/$folder" "$script" >/dev/null && made=true || bad="$bad $name"
    done <<EOF
$standins
EOF
    ! $made || svc_states
    for name in $standin_names; do
        case "$bad " in *" $name "*) continue ;; esac
        svc_state_in "$name"
        { [ "$q_state" = RUNNING ] || "$sc" start "$name" >/dev/null; } && launched="$launched $name" || bad="$bad $name"
    done
}
# Answers whether the stand-in $1 runs and listens, once it says so in its log.
await_standin() {
    name=$1
    svc_log "$name"
    i=0
    while last=$(tail -n 1 "$log" 2>/dev/null) || last=; case $last in *"stands in"*) false ;; esac; do
        i=$((i + 1))
        svc_query "$name"
        if [ "$q_state" = STOPPED ] || [ $i -gt 100 ]; then
            warn "service $name did not start: $last"
            return 1
        fi
        sleep 0.1
    done
    say "service $name: ${last#quillon-standin: * }"
}

# Shows every service; answers whether every one runs.
status() {
    all=0
    svc_states
    for name in QuillonMysql QuillonDIDazura $standin_names; do
        svc_state_in "$name"
        state=$q_state
        printf '%-24s %s\n' "$name" "$state"
        [ "$state" = RUNNING ] || all=1
        [ "$name" != QuillonDIDazura ] || im_state=$state
    done
    if [ "$im_state" != RUNNING ]; then
        say "didazura serves no storage requests: its service QuillonDIDazura is $im_state"
    elif im_serves; then
        say "didazura serves storage requests from orb5 and quillondb on $im/didazura.sock"
    else
        say "didazura does not serve storage requests: $why"
    fi
    # A my.ini that is not trusted is not read: its port would be the default.
    # (One run of the judge judges it and reads its port.)
    if [ ! -f "$ini" ]; then
        :
    elif p=$("$judge" options --root "$root" "$ini" port 2>&1); then
        say "MariaDB: port ${p:-3306} (QuillonAppServer/xampp/mysql/bin/my.ini); accounts in $mysqldir/root.cnf and quillon.cnf"
    else
        say "MariaDB: the next start refuses my.ini: $p"
    fi
    say "service logs: $QUILLON_SCM_DIR/logs/; more: QUILLON_SCM_DIR=$QUILLON_SCM_DIR $sc query [NAME]"
    return $all
}

# Stops every service but MariaDB: the IM server's first, then the stand-ins
# side by side (each as svc_stop stops it, within 30 seconds; their states
# asked in one run of quillon-sc each time).
stop_programs() {
    rc=0
    svc_stop QuillonDIDazura 300 || rc=1
    svc_states
    stopping=
    for name in $standin_names; do
        svc_state_in "$name"
        case $q_state in MISSING | STOPPED) continue ;; esac
        QUILLON_SCM_KILL_GRACE_MS=24000 "$sc" stop "$name" >/dev/null || true
        stopping="$stopping $name"
    done
    left=300
    while [ -n "$stopping" ]; do
        svc_states
        still=
        for name in $stopping; do
            svc_state_in "$name"
            # (One marked for deletion leaves the list once it stopped.)
            case $q_state in
            STOPPED) say "service $name stopped" ;;
            MISSING) if $listed; then say "service $name stopped"; else still="$still $name"; fi ;;
            *) still="$still $name" ;;
            esac
        done
        stopping=$still
        [ -n "$stopping" ] || break
        if [ $left -le 0 ]; then
            for name in $stopping; do warn "service $name did not stop"; done
            return 1
        fi
        left=$((left - 1))
        sleep 0.1
    done
    return $rc
}

# One start at a time, and no stop while one runs: it holds install.lock of the MariaDB folder (on
# descriptor 9, which the database's install script shares) to its end.  A
# run that holds it already (./run.sh) hands its hold on, on descriptor 9.
one_start_at_a_time() {
    lock=$mysqldir/install.lock
    if [ ! -e "$lock" ] || ! [ /dev/fd/9 -ef "$lock" ]; then
        (umask 077 && : >>"$lock") && exec 9>>"$lock" || { warn "cannot open $lock"; exit 1; }
    fi
    flock -n 9 || { warn "another start of this tree holds $lock: wait for it to end"; exit 1; }
}

case "${1:-}" in
start)
    one_start_at_a_time
    mkdir -p "$QUILLON_SCM_DIR"
    failed=
    im_before=$(im_db_settings)
    check_older_data || exit 1
    # Every judgement of the install run after the move (my.ini, the data
    # folder with the older layout's data in it, the accounts set anew and the
    # console's) is made before the older layout's data moves.
    ! $adopt || install_service "$mysqldir" mysql_installservice.sh --check --adopting "$olddata" || exit 1
    adopt_older_data || exit 1
    replace_foreign_mysql || exit 1
    start_mysql || exit 1
    follow_blocks || exit 1
    start_im "$im_before" || failed="$failed QuillonDIDazura"
    # The stand-ins start side by side, and are waited for in their order.
    launch_standins
    for name in $launched; do
        await_standin "$name" || bad="$bad $name"
    done
    [ -z "$bad" ] || { warn "not running:$bad"; failed="$failed stand-ins"; }
    [ -z "$failed" ] || exit 1
    ;;
stop)
    one_start_at_a_time
    rc=0
    stop_programs || rc=1
    svc_stop QuillonMysql 1200 || rc=1
    exit $rc
    ;;
move-older-data)
    # A step of start (above), run as a program of its own: only while that
    # start holds install.lock, on descriptor 9 (a lock that a new opening of
    # the file cannot take, and this descriptor can).
    lock=$mysqldir/install.lock
    if [ ! -e "$lock" ] || ! [ /dev/fd/9 -ef "$lock" ] ||
        flock -n "$lock" true 2>/dev/null || ! flock -n 9 2>/dev/null; then
        warn "move-older-data is a step of quillon-suite start, which holds $lock: run that"
        exit 1
    fi
    check_older_data && $adopt || exit 1
    move_older_server_data
    ;;
stop-programs)
    one_start_at_a_time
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
