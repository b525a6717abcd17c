#!/bin/sh
# Installs the suite's MariaDB server as the service QuillonMysql, running
# "mariadbd --defaults-file=" bin/my.ini of this folder.  Run in this folder.
# Running it again is harmless: each step is done only when it is missing.
#  - The server runs as an unprivileged account: the system account
#    quillon-mysql (made when missing) when this script runs as root, otherwise
#    the account that runs it.  That account owns the data folder and the
#    server's folders tmp/, run/ (its socket) and files/.  A data folder that
#    belongs to root (an earlier installation ran the server as root) or to
#    that account is used (and handed over to it with everything in it) only
#    when it is plainly a MariaDB data directory: the server's own files there
#    (the system tables in mysql/,
#    ibdata1 or aria_log_control) and nothing but what the server writes
#    (databases of table files, its logs and pid file).  A folder the system
#    needs (/, /etc, /usr, /var, /var/lib, /home, /root and the like) is never
#    taken, and one that belongs to any other account is refused, empty or
#    not; an empty one of root is taken only inside the install tree.  A data
#    folder given as a symbolic link, or below one, is judged as its target;
#    tmp/, run/, files/ and the key are refused as links, the folders also
#    as mount points.  A file there with
#    another name (a hard link) is never handed over, nor a folder that holds
#    a mount point (refused).  A folder above this one
#    or above the data folder that the account cannot pass gets search
#    permission for that account alone (an access-control entry; where its
#    mask widens, the folder's other group-class entries are narrowed to
#    what they could do before).
#  - bin/my.ini runs the server so: user, tmpdir, socket, secure-file-priv
#    (files/, the only folder SELECT ... INTO OUTFILE and LOAD DATA may use),
#    local-infile=0, and TLS with a certificate made for this installation
#    (bin/server-cert.pem, its key bin/server-key.pem of mode 0600), each in
#    its [mysqld] section, written as it reads back (quillon-judge, in bin/ of
#    the tree, judges files and values); one where another group would
#    override what this writes, with a relative datadir or with groups of
#    mariadb-install-db is refused.  Only what root or the tree's
#    administrator (the install root's owner, the account sudo names) alone
#    can change is trusted: my.ini, every file and folder it includes,
#    root.cnf, quillon.cnf and the folders above them must belong to one of
#    them and be writable by no other account.
#  - What the server serves with is read from the server itself, started
#    with my.ini where nothing reaches it (no network, a socket of this
#    script's in run/): it must start, and run as the account, on the data
#    folder, with secure_file_priv files/, local_infile off and TLS;
#    otherwise it is stopped, my.ini put back, and the run refused.  Options
#    of a plugin my.ini loads are the server's to read.  A running server
#    whose option file (as the server reads it, included files too: its
#    checksum in judged with the server program's, certificate's and key's
#    size, times and file, written once a run succeeds, with a copy of my.ini
#    in judged.ini) or folders changed is restarted through the service; a
#    stopped one with all of them as judged last is not judged again.
#    Where that server was stopped for an edit of my.ini that is then
#    refused, the edit is kept as bin/my.ini.refused, my.ini takes the text
#    of judged.ini again (through a link, into its target) and the server
#    starts with it; with no judged.ini, the edit stays in my.ini and the
#    server stays stopped.  A server that runs on the data folder and is
#    not the service's (its lock on InnoDB's or Aria's files) is found
#    before anything starts there, and the run refused.
#  - An empty data folder (datadir of bin/my.ini) is initialised by
#    mariadb-install-db reading no option file; where the server then cannot
#    read it with my.ini, or the run fails later, the folder is emptied
#    again, with the InnoDB files my.ini puts outside it (a folder outside
#    it that holds InnoDB files already is refused).  Its accounts take the
#    passwords of root.cnf and quillon.cnf where they are kept.
#  - The accounts root (from every host, every privilege) and quillon (from
#    this machine, every privilege) get passwords made for this installation,
#    kept in root.cnf and quillon.cnf in this folder (mode 0600, client option
#    files: mariadb --defaults-extra-file=root.cnf, read as the client reads
#    them; a password there must hold no newline, no control character and
#    no byte that is not UTF-8).  When either file is missing, that account
#    gets a new password (the other keeps its own and its file), set while
#    the server is stopped; refused when the console (QuillonAppServer/DBConfig.db) uses that
#    account on this server, as its settings would keep the old one.
#  - The database blocks of the IM server's config.xml and of tarnwick.xml
#    that name this machine take the port of bin/my.ini and, for an account
#    that got a new password now (or quillon while it has none yet or the
#    fixed one of an older layout), its password.  A block that names another
#    machine is left as it is.
#    Accounts set anew stay named in accounts.pending until both files carry
#    their password, so a run that ends between the two finishes it next time
#    (as does one where a block of this machine was left as it was).
#  - The service is registered (auto start) when it is not.
# No password stands on a command line.  A step that cannot be done ends the
# script with one line and exit code 1.  Every check comes before the first
# change (with --check it ends there); a failure after it, or SIGINT,
# SIGTERM, SIGHUP or SIGQUIT, undoes what can be undone (an account,
# access-control entries or a certificate made now, my.ini) and starts a
# server this script stopped again with the option file it had, once that is
# judged (a refused edit: with judged.ini, above).  Once the server serves
# with the changes (a connection on the port of my.ini with root.cnf),
# nothing is undone; a start that does not is undone.  The undo goes on past
# a step that fails and says what stays; a my.ini it cannot put back stays
# as my.ini.before, and refuses every run until it is removed.  One run at a
# time: a second one is refused while install.lock is held.
# Every file is made private (umask 077); only the certificate is widened, as
# it is no secret, and my.ini.refused keeps the owner and mode of my.ini.
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
umask 077
# --check: every check, no change.  --check --adopting OLDDATA: every check
# as the run after quillon-suite has moved the older layout's data folder
# OLDDATA to the datadir of my.ini and removed quillon.cnf (that account
# holds the older layout's password, so it is set anew).
# --blocks-after-start: the caller (quillon-suite start) follows the
# database blocks itself once the service's server serves, so none of this
# script's runs for them.
check=false
adopting=
blocks_after_start=false
case ${1:-} in
--check)
    check=true
    [ "${2:-}" != --adopting ] || adopting=${3:?"--adopting needs the older layout's data folder"}
    ;;
--blocks-after-start) blocks_after_start=true ;;
esac
# This folder and the install root, every link resolved (by the shell alone:
# each command started costs a start's time).
cd -P . && here=$PWD
cd -P ../../.. && tree=$PWD && cd "$here"
ini=$here/bin/my.ini
planned=$ini.planned
before=$ini.before
# An edit of my.ini refused once the service's server was stopped is kept as
# my.ini.refused; judged.ini holds my.ini as the last run that succeeded judged it.
refused_ini=$ini.refused
judged_ini=$here/judged.ini
# One run at a time: a run holds install.lock of this folder to its end (one
# that quillon-suite starts shares the suite's hold of it, on descriptor 9).
lock=$here/install.lock
if [ ! -e "$lock" ] || ! [ /dev/fd/9 -ef "$lock" ]; then
    exec 9>>"$lock" || { echo "mysql_installservice: cannot open $lock" >&2; exit 1; }
fi
flock -n 9 || { echo "mysql_installservice: another run of this script holds $lock: wait for it to end" >&2; exit 1; }
# The judge's mark that this run's accounts are set (a run killed outright
# may have left one): no other run's counts.
rm -f "$here/accounts.set" || { echo "mysql_installservice: cannot remove $here/accounts.set" >&2; exit 1; }
# my.ini as it was before a run that could not put it back (or was killed
# outright) is the administrator's to judge: it is never removed here.
if [ -e "$before" ] || [ -L "$before" ]; then
    echo "mysql_installservice: $before holds the my.ini an earlier run could not put back:" \
        "compare it with my.ini and remove it" >&2
    exit 1
fi
cert=$here/bin/server-cert.pem
key=$here/bin/server-key.pem
im=$here/../../../QuillonDIDazura
sc=$here/../../../bin/quillon-sc
openssl=${QUILLON_OPENSSL:-openssl}
# A closed standard error ends no step: messages that cannot be written are lost.
trap '' PIPE
say() { echo "mysql_installservice: $*" >&2 || :; }
# The state of QuillonMysql (RUNNING, STOPPED, ...) into $service, empty when
# it is not registered; read by the shell alone (the waits ask often).
service_state() {
    service=
    queried=$("$sc" query QuillonMysql 2>/dev/null) || return 0
    while IFS=: read -r field value; do
        case $field in
        "STATE "*)
            value=${value#"${value%%[! ]*}"}
            value=${value#* }
            service=${value%% *}
            return 0
            ;;
        esac
    done <<EOF
$queried
EOF
}

# Whatever ends the script: planning files go.  After a failure or a signal,
# what was made is undone and a server this script stopped starts again with
# the option file it ran with.
stopped=false    # the running server was asked to stop
started=false    # the server was started with the changes
committed=false  # the server serves with the changes: nothing is undone
child=           # a long step running in the background, leader of its own process group
waiter=          # the wait for its end, in the background
asking=          # the judge asking the server the run started with my.ini, in the background
made_account=false
made_cert=false
accounts_due=false  # the accounts' passwords are to be set (accounts_sql)
fresh=false      # the data folder was initialised now
empty=false      # ... and was empty before
refused=false    # the server was refused for what it serves with or does not start with my.ini
handed=false     # folders were handed to the account
acls=0           # access-control lists kept
passable=        # folders that got an access-control entry, one a line: the
                 # number of the file acl.N holding the whole list it had
                 # before, a blank, the folder
# Ends the long step with every process it started, and waits for them.
end_child() {
    kill -TERM -"$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    # Its leader's end is waited for by one process, which looks every 20 ms
    # (the shell reaps it meanwhile), up to 30 seconds (then SIGKILL), not a
    # sleep started every tenth of a second; what else its group runs, so.
    # (In the background: a signal ends the wait at once, and the wait that
    # finish begins then is a new one.)
    [ -z "$waiter" ] || kill "$waiter" 2>/dev/null || :
    timeout 30 tail --pid="$child" -s 0.02 -f /dev/null >/dev/null 2>&1 9>&- &
    waiter=$!
    waited=0
    wait "$waiter" || waited=$?
    waiter=
    i=0
    [ $waited -ne 124 ] || i=300
    while kill -0 -"$child" 2>/dev/null || kill -0 "$child" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -ge 300 ]; then
            kill -KILL -"$child" 2>/dev/null || kill -KILL "$child" 2>/dev/null || true
            break
        fi
        sleep 0.1
    done
    wait "$child" 2>/dev/null || true
    child=
}
finish() {
    rc=$?
    # The undo goes on past a command that fails, and says what stays.
    set +e
    trap '' HUP INT TERM QUIT
    # (The judge with the client it runs: its group.)
    [ -z "$asking" ] || kill -TERM -"$asking" 2>/dev/null || kill "$asking" 2>/dev/null || :
    [ -z "$child" ] || end_child
    # Accounts the judge set before the run ended keep their passwords in
    # their option files; those not set stay as they are (a server started
    # again below is asked with the option files kept, and the next run sets
    # an account whose file is missing anew).
    if $accounts_due && [ -f "$here/accounts.set" ]; then accounts_set; fi
    accounts_due=false
    printf '%s\n' "$planning" | while IFS= read -r made; do
        # A folder in the way was refused, not made here; what is not there
        # needs no rm.
        [ -L "$made" ] || { [ -e "$made" ] && [ ! -d "$made" ]; } || continue
        case $drafts in *"
$made
"*) continue ;; esac
        rm -f "$made" 2>/dev/null || say "$made could not be removed"
    done
    if [ "$rc" -ne 0 ] && ! $committed; then
        [ -z "$passable" ] || printf '%s\n' "$passable" | while IFS= read -r line; do
            [ -n "$line" ] || continue
            saved=$here/acl.${line%% *} dir=${line#* }
            setfacl --set-file="$saved" "$dir" 2>/dev/null || say "the access-control list of $dir could not be put back"
        done
        if $made_cert; then rm -f "$cert" "$key" || say "the certificate made now stays ($cert)"; fi
        if $made_account && ! $handed; then userdel "$account" 2>/dev/null || say "the account $account made now stays"; fi
        put_back=true
        if [ -f "$before" ] && ! mv "$before" "$ini"; then
            # The earlier my.ini stays where it is, and the server is not
            # started with the refused one.
            say "$ini could not be put back: it is kept as $before; QuillonMysql is not started again"
            put_back=false
        fi
        if $started; then
            # A start with the changes that does not serve is undone as any
            # failure is: that server stops first.
            QUILLON_SCM_KILL_GRACE_MS=60000 "$sc" stop QuillonMysql >/dev/null 2>&1 || true
            i=0
            while service_state && [ "$service" != STOPPED ] && [ $i -lt 600 ]; do
                sleep 0.1
                i=$((i + 1))
            done
        fi
        # A data folder initialised now is emptied again, InnoDB's files that
        # my.ini put outside it too, so that the next run initialises it.
        if $fresh && $empty; then
            find "$data" -mindepth 1 -delete 2>/dev/null || say "the data folder $datadir could not be emptied again"
            [ -z "$innodb_outside" ] || echo "$innodb_outside" | while IFS= read -r dir; do
                [ -z "$dir" ] || [ ! -d "$dir" ] || innodb_files "$dir" -delete || say "InnoDB's files stay in $dir"
            done
        fi
        # The server stopped starts again with my.ini put back, once what it
        # would serve with is judged (unless it is the my.ini judged before):
        # never with an edit that switches off what the judge asks for, or
        # that the server does not start with.  Such an edit is set aside
        # and the server starts with the my.ini judged before; one line says
        # what was refused and what became of the edit and the server.
        if ! $stopped; then
            :
        elif ! $put_back; then
            ! $refused || say "$why"
        elif ! $refused && judged_as_it_is; then
            "$sc" start QuillonMysql >/dev/null 2>&1 || say "QuillonMysql does not start again"
        else
            refusal=$why
            start_as_judged_before
            say "$refusal; $outcome"
        fi
    fi
    [ "${put_back:-true}" = false ] || [ ! -f "$before" ] || rm -f "$before" || say "$before could not be removed"
    [ -z "$passable" ] || printf '%s\n' "$passable" | while IFS= read -r line; do
        [ -z "$line" ] || rm -f "$here/acl.${line%% *}"
    done
    exit "$rc"
}
# Whether my.ini, as it is now, serves as judged: its options are those
# judged last, or a server started with it serves so ($why says why not).
judged_as_it_is() {
    read_judged_sum
    [ "$(options_sum "$ini")" = "$last_sum" ] ||
        judge_server "$(readlink -m -- "$("$judge" my-ini "$ini" 2>&1)")"
}
# After a refusal of my.ini once the service's server was stopped: an edit
# of my.ini itself is kept as my.ini.refused (owner and mode of my.ini) and
# my.ini takes the text of judged.ini again, written into the target of a
# my.ini that is a link; the server starts with it and must serve.
# $outcome says what became of the edit and the server.
start_as_judged_before() {
    read_judged_sum
    if [ "$(options_sum "$ini")" = "$last_sum" ] || cmp -s "$ini" "$judged_ini"; then
        outcome="QuillonMysql stays stopped"
    elif [ ! -f "$judged_ini" ] || [ -L "$judged_ini" ]; then
        outcome="QuillonMysql stays stopped, with the edit in $ini: no my.ini judged before is kept ($judged_ini)"
    elif ! { rm -f "$refused_ini" && cp -p "$ini" "$refused_ini"; }; then
        outcome="QuillonMysql stays stopped, with the edit in $ini: it could not be kept as $refused_ini"
    elif ! cat "$judged_ini" >"$ini"; then
        outcome="the edit is kept as $refused_ini, but $ini could not take back the settings judged before"
        outcome="$outcome ($judged_ini): QuillonMysql stays stopped"
    elif ! judged_as_it_is; then
        outcome="the edit is kept as $refused_ini; with the settings judged before, $why: QuillonMysql stays stopped"
    else
        data=$(readlink -m -- "$("$judge" my-ini "$ini" 2>&1)")
        port_and_address
        if "$sc" start QuillonMysql >/dev/null 2>&1 && serving; then
            outcome="the edit is kept as $refused_ini, and QuillonMysql runs on with the settings judged before"
        else
            outcome="the edit is kept as $refused_ini and $ini holds the settings judged before,"
            outcome="$outcome but QuillonMysql does not serve with them on port ${port:-3306}"
        fi
    fi
}
# The IM server's settings files as written: through the final target of a
# file that is a link (every link on the way resolved, as of its folder).
im_folder=$(readlink -m -- "$im")
config_target=$im_folder/config.xml tarnwick_target=$im_folder/tarnwick.xml
[ ! -L "$im/config.xml" ] || config_target=$(readlink -m -- "$im/config.xml")
[ ! -L "$im/tarnwick.xml" ] || tarnwick_target=$(readlink -m -- "$im/tarnwick.xml")
# The files this run plans in, removed at its end: each must be a plain file
# or missing (checked below, before any change).  A settings file that is a
# link is written through its final target's FILE.new.
planning="$planned
$planned.tmp
$key.new
$cert.new
$here/certificate.log
$here/root.cnf.new
$here/quillon.cnf.new
$here/judged.new
$here/judged.ini.new
$here/check.answer
$here/accounts.set
$im/config.xml.new
$im/tarnwick.xml.new
$config_target.new
$tarnwick_target.new"
# A FILE.new beside the target of a settings file that is a link may lie
# outside the tree: one there before this run is not this run's to remove.
drafts='
'
for name in config.xml tarnwick.xml; do
    draft=$tarnwick_target.new
    [ $name = tarnwick.xml ] || draft=$config_target.new
    if [ "$draft" != "$im_folder/$name.new" ] && { [ -e "$draft" ] || [ -L "$draft" ]; }; then
        drafts="$drafts$draft
"
    fi
done
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 131' QUIT
# Runs a long step in the background in a process group of its own, so that a
# signal ends it, whatever it started, and the script at once; its exit code.
long() {
    setsid -w "$@" &
    child=$!
    wait "$child" && rc=0 || rc=$?
    child=
    return $rc
}

# The client as root of this installation's server (root.cnf).  It reads no
# file of certificate authorities (SSL_CERT_FILE): reading the system's took
# most of each connection's time, for a check the client makes only where an
# option file asks for it (the system's folder of them, looked up by name,
# then serves).
as_root() { SSL_CERT_FILE=/dev/null mariadb --defaults-file="$here/root.cnf" "$@"; }

# What the server serves with, read from it: started with my.ini as the
# service starts it, on the data folder $1, where nothing reaches it (no
# network, a socket of this run's in run/, which the server's account alone
# may enter), asked as root.cnf says, then stopped.  Answers whether it
# starts and serves as judged (quillon-judge serves-as); $why says why not.
# $why: the server did not start with my.ini on the data folder $1, as the
# first error of its log ($log) says.
not_started() {
    why=$(grep -m1 '\[ERROR\]' "$log" 2>/dev/null | sed 's/^.*\[ERROR\] *//')
    if $accounts_due && $fresh; then
        # (A data folder initialised now that the server cannot read with
        # my.ini: an option shapes the files otherwise.)
        why="the server does not start on the data folder $datadir initialised now: ${why:-see its error log}"
    else
        why="the server does not start with $ini on the data folder $1: ${why:-see its error log}"
    fi
}
judge_server() {
    sock=$here/run/install.sock
    log=$1/check.log
    why=
    rm -f "$sock" "$log"
    # The server does not keep install.lock (9): a run killed meanwhile
    # leaves the next one free to end it.
    setsid "$mariadbd" --defaults-file="$ini" --skip-networking --socket="$sock" --pid-file="$here/run/install.pid" \
        --log-error="$log" >/dev/null 2>&1 9>&- &
    child=$!
    # It takes connections once its socket is there (given on its command
    # line): the judge waits for it while the server starts (exit code 3
    # where the server ends or makes none in two minutes), then asks the
    # first question.
    # (In the background, its answer into check.answer: a signal ends the
    # wait for it at once.)
    # Accounts due (below) are set first on that socket, as the data folder
    # lets the account that runs this script log in (the judge makes
    # accounts.set once they are): where it does not, the judge says so (exit
    # code 4), and a bootstrap sets them before the server is started again.
    if $accounts_due; then
        cnf=$here/root.cnf
        case "$renewed " in *" root "*) cnf=$cnf.new ;; esac
        rm -f "$here/accounts.set"
        # (In a group of its own with the client it runs, so that a signal
        # ends both.)
        setsid -w "$judge" serves-as "$ini" "$child" "$sock" "$cnf" "$account" "$1" "$here/files" \
            --accounts-first "$here/accounts.set" >"$here/check.answer" 2>&1 9>&- <<EOF &
SET SESSION sql_log_bin = 0, sql_log_off = 1;
$accounts_sql
EOF
    else
        "$judge" serves-as "$ini" "$child" "$sock" "$here/root.cnf" "$account" "$1" "$here/files" \
            >"$here/check.answer" 2>&1 9>&- &
    fi
    asking=$!
    asked=0
    wait "$asking" || asked=$?
    asking=
    if $accounts_due && [ -f "$here/accounts.set" ]; then
        accounts_set || exit 1
    elif $accounts_due && [ $asked -eq 4 ]; then
        end_child
        rm -f "$log" "$sock" "$here/check.answer"
        bootstrap_accounts
        judge_server "$1"
        return
    fi
    why=
    { while IFS= read -r line || [ -n "$line" ]; do why=${why:+$why$nl}$line; done <"$here/check.answer"; } \
        2>/dev/null || :
    rm -f "$here/check.answer"
    if [ $asked -eq 0 ]; then
        why=
    elif [ $asked -eq 3 ] || ! kill -0 "$child" 2>/dev/null; then
        # One that ended after it made its socket (a step of its start
        # failed) did not start either: its error log says why.
        not_started "$1"
    else
        why=${why:-"the judge gave no answer on the server started with $ini (exit code $asked)"}
    fi
    end_child
    # (A server that ended in its start leaves its socket behind.)
    rm -f "$log" "$sock"
    [ -z "$why" ]
}

# The port of my.ini ($port), where this machine's clients reach the server
# there ($address: the first address it is bound to, 127.0.0.1 where it
# listens on every address) and its socket ($socket, where it names one from /).
port_and_address() {
    values=$("$judge" options "$ini" port bind-address socket) || values=
    endpoint_of_values
}
# The same from the first three lines of $values (the judge's values of port,
# bind-address and socket).
endpoint_of_values() {
    { IFS= read -r port || :; IFS= read -r address || :; IFS= read -r socket || :; } <<EOF
$values
EOF
    case ${address%%,*} in
    "" | 0.0.0.0 | :: | "*") address=127.0.0.1 ;;
    *) address=${address%%,*} ;;
    esac
    case $socket in /*) ;; *) socket= ;; esac
}
nl='
'
# Whether the server may answer yet: its socket ($2, or that of my.ini) is
# there once it takes connections; where it is not, one try in ten (the tries
# counted in $1) goes ahead.  Until then a try would only start a client.
may_answer() {
    { [ -n "${2:-$socket}" ] && [ -S "${2:-$socket}" ]; } || [ $(($1 % 10)) -eq 0 ]
}
# Whether the server the service started serves my.ini: it accepts a
# connection on the port of my.ini with the account of root.cnf and serves
# this data folder.  Waited for while the service runs, up to two minutes.
serving() {
    i=0
    while :; do
        may_answer $i && served=$(as_root --protocol=tcp -h "$address" -P "${port:-3306}" -N -B \
            -e 'SELECT @@datadir' 2>/dev/null) && [ "$(readlink -m -- "$served")" = "$data" ] && return 0
        i=$((i + 1))
        service_state
        [ $i -le 1200 ] && [ "$service" != STOPPED ] || return 1
        sleep 0.1
    done
}
[ -f "$ini" ] || { say "$ini is missing"; exit 1; }
# The judging program: files, owners and option values as MariaDB's programs
# read them.  A refusal ends the script with its line.
judge=$here/../../../bin/quillon-judge
[ -x "$judge" ] || { say "$judge is missing"; exit 1; }
judged() {
    why=$("$judge" "$@" 2>&1 >/dev/null) || { say "$why"; exit 1; }
}
# The account of the server, and whether this script may hand folders over.
if [ "$(id -u)" -eq 0 ]; then
    account=quillon-mysql
    admin=true
else
    account=$(id -un)
    admin=false
fi

# The files this run plans in must be plain files or missing.
while IFS= read -r made; do
    if [ -L "$made" ] || { [ -e "$made" ] && [ ! -f "$made" ]; }; then
        say "$made is in the way (a link or no plain file), where this script plans a file: remove it"
        exit 1
    fi
done <<EOF
$planning
$refused_ini
$judged_ini
EOF
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$mariadbd" ] || { say "mariadbd is not installed"; exit 1; }
service_state
state=$service

# The questions before any change, asked in one run of the judge
# (quillon-judge setup, then its plan):
# - Only what root or the tree's administrator alone can change is trusted:
#   my.ini, what it includes and the accounts' option files (the folders
#   above them too).
# - my.ini read as the server and mariadb-install-db read it, or refused: a
#   group of mariadb-install-db's own, an option this script reads or writes
#   abbreviated, a datadir missing or relative.  Its datadir is answered.
# - The data folder, the server's own folders (tmp/, run/, files/) and its
#   key as the account is handed them with everything in them: refused are
#   a folder of the system or of another account, one that holds more than
#   MariaDB's data, links, mount points, files with another name.  With
#   --adopting, the data folder holds the older layout's entries.
# - The option file as this script wants it, planned beside my.ini: each
#   [mysqld] option the server does not take with its value yet is set so
#   that it reads back as given; refused when it would read another value
#   (another group, an included file, user set twice).  The running server
#   is judged below.
# - Whether the account owns the data folder, its own folders and the key
#   already, the passwords kept (below), which server runs on the data
#   folder, whether the console uses an account renewed here (below), and
#   where the planned my.ini puts the server's files and where it serves
#   (below): a line each.
# The older layout's quillon.cnf is gone after the move (--adopting).
gone= quillon_cnf=$here/quillon.cnf
[ -z "$adopting" ] || gone=quillon quillon_cnf=
# The accounts whose option file is missing or empty ($renewed), which get a
# new password below.
renewed=
for name in root quillon; do
    [ -s "$name.cnf" ] && [ $name != "$gone" ] || renewed="$renewed $name"
done
# (The judge makes the plan a copy of my.ini, once its folder is trusted.)
planned_as=$("$judge" setup "$tree" "$ini" "$here/root.cnf" "$here/quillon.cnf" "$account" "$key" \
    "$here/tmp" "$here/run" "$here/files" ${adopting:+"$adopting"} \
    --plan "$planned" user="$account" tmpdir="$here/tmp" socket="$here/run/mysql.sock" \
    secure-file-priv="$here/files" local-infile=0 ssl-ca="$cert" ssl-cert="$cert" ssl-key="$key" \
    --owned "$account" "$here/tmp" "$here/run" "$here/files" "$key" \
    --passwords "$here/root.cnf" ${quillon_cnf:+"$quillon_cnf"} \
    --server-on --console "$here/../../DBConfig.db" "$here" $renewed \
    --values port bind-address socket innodb-data-home-dir innodb-log-group-home-dir innodb-undo-directory \
    2>&1) || { say "${planned_as##*"$nl"}"; exit 1; }
# (A refusal is its last line.  The answers come last, once all are known:
# a line the interpreter wrote before them is no answer, and none of them,
# passwords among them, is ever said.)
while :; do
    case $planned_as in
    same"$nl"* | changed"$nl"*) break ;;
    *"$nl"*) planned_as=${planned_as#*"$nl"} ;;
    *) say "the judge did not answer the plan of $ini"; exit 1 ;;
    esac
done
datadir= ownership= rootpw_kept= quillonpw_kept= holder= console_uses= port= address= socket= home_dir= log_dir=
undo_dir=
{ IFS= read -r _ || :; IFS= read -r datadir || :; IFS= read -r ownership || :
  IFS= read -r rootpw_kept || :; [ "$gone" = quillon ] || { IFS= read -r quillonpw_kept || :; }
  IFS= read -r holder || :; IFS= read -r console_uses || :
  IFS= read -r port || :; IFS= read -r address || :; IFS= read -r socket || :
  IFS= read -r home_dir || :; IFS= read -r log_dir || :; IFS= read -r undo_dir || :; } <<EOF
$planned_as
EOF
planned_as=
values=$port$nl$address$nl$socket
# The data folder the server meets: every link on its way resolved.
data=$(readlink -m -- "$datadir")
cmp -s "$ini" "$planned" && settings=same || settings=changed

# The account's folders and the key are made or handed over below when they
# are missing or not all the account's.
changed=false
[ $settings = same ] && [ "$ownership" = owned ] || changed=true
# The options the server reads from my.ini (every group of it, included
# files), with the server program and the certificate and key it serves with
# (size, times, file), as a checksum: a running server started with others
# (another port, an edit of the administrator's, a new certificate or
# MariaDB) is restarted, and a stopped one is judged again.  The options are
# those my_print_defaults reads for the server (--mysqld: its groups), in the
# form "mariadbd --print-defaults" prints them, so that a checksum kept by an
# earlier run still holds; starting the server program only to print them
# cost the many runs of the script several times as much.  The server program
# prints them itself where that text could read otherwise: a file with an
# escape (a value may hold a newline, which one option a line cannot show) or
# an included file, and output that is not one option a line (a warning, an
# error).
options_sum() {
    if grep -q -e '\\' -e '^[[:space:]]*!include' -- "$1" 2>/dev/null; then
        opts=
    else
        opts=$(my_print_defaults --defaults-file="$1" --mysqld 2>&1) || opts=
    fi
    { case "$nl$opts$nl" in
      *"$nl$nl"* | *"$nl"[!-]* | *"$nl"-[!-]*) "$mariadbd" --defaults-file="$1" --print-defaults 2>&1 ;;
      *) printf '%s would have been started with the following arguments:\n' "$mariadbd"
         # Its lines joined by blanks, and a blank after the last, by the
         # shell alone (in this group's own process: the settings go with it).
         set -f
         IFS=$nl
         set -- $opts
         IFS=' '
         printf '%s \n' "$*" ;;
      esac
      stat -L -c '%s %Y %Z %i' -- "$mariadbd" "$cert" "$key" 2>&1; } | cksum
}
judged_sum=$here/judged
# That checksum as the last run that succeeded judged it into $last_sum
# (empty when there is none), read by the shell alone.
read_judged_sum() { last_sum=; { IFS= read -r last_sum <"$judged_sum"; } 2>/dev/null || :; }
read_judged_sum
$changed || [ "$(options_sum "$planned")" = "$last_sum" ] || changed=true

# Where my.ini puts InnoDB's files outside the data folder (a path relative
# to it): a new data folder's are removed with it after a failure, so those
# folders must hold none yet.
# (Into $in; the shell alone answers the data folder itself.)
in_data() {
    case $1 in "") in=$data ;; /*) in=$(readlink -m -- "$1") ;; *) in=$(readlink -m -- "$data/$1") ;; esac
}
# They were read by the plan's run of the judge with where the server will
# serve (port_and_address), from the planned my.ini, which it is to start with.
endpoint_of_values
innodb_dirs=$home_dir$nl$log_dir$nl$undo_dir
in_data "$home_dir"
innodb_home=$in
innodb_outside=
for dir in "$home_dir" "$log_dir" "$undo_dir"; do
    in_data "$dir"
    [ "$in" = "$data" ] || innodb_outside=${innodb_outside:+$innodb_outside$nl}$in
done
innodb_files() {
    dir=$1
    shift
    find "$dir" -maxdepth 1 \( -name 'ibdata*' -o -name 'ib_logfile*' -o -name 'undo[0-9]*' -o -name 'ibtmp*' -o -name ib_buffer_pool \) "$@"
}
if [ ! -d "$data/mysql" ] && [ -n "$innodb_outside" ]; then
    echo "$innodb_outside" | while IFS= read -r dir; do
        [ -n "$dir" ] && [ -d "$dir" ] || continue
        found=$(innodb_files "$dir" -print -quit)
        [ -z "$found" ] || { say "$found lies where $ini puts the InnoDB files of the new data folder $datadir: move it away"; exit 1; }
    done || exit 1
fi
# A server that runs on the data folder: the service's is stopped below where
# the settings changed; any other is refused (never a second one started).
# (Asked first in the plan's run: $holder.)
server_on() { "$judge" server-on "$data" "$innodb_home/ibdata1"; }
if [ "$state" != RUNNING ] && [ -n "$holder" ]; then
    say "a MariaDB server (process $holder) runs on the data folder $datadir, not as the service QuillonMysql:" \
        "stop it, then run this again"
    exit 1
fi

# The database blocks of the IM server's settings files are read and written
# by quillon-dbblocks with an XML parser, as the IM server (config.xml) and
# the importer (tarnwick.xml) read them; each file must read so before
# anything changes.
dbblocks=$here/../../../bin/quillon-dbblocks
[ -x "$dbblocks" ] || { say "$dbblocks is missing"; exit 1; }
# (Both that are there in one run, the IM server's first.)
config_there= tarnwick_there=
[ ! -f "$im/config.xml" ] || config_there=$im/config.xml
[ ! -f "$im/tarnwick.xml" ] || tarnwick_there=$im/tarnwick.xml
if [ -n "$config_there$tarnwick_there" ]; then
    why=$("$dbblocks" show ${config_there:+im "$config_there"} ${tarnwick_there:+importer "$tarnwick_there"} \
        2>&1 >/dev/null) || { say "${why#quillon-dbblocks: }"; exit 1; }
fi
# The accounts whose option file is missing or empty get a new password
# ($renewed, above), set while the server is stopped: this script stops a
# running one only to apply changed settings.
for name in root quillon; do
    [ $name != "$gone" ] || continue
    # An option file kept is made 0600 below: never through a link, which
    # would change a file elsewhere.
    # (Its names and mode asked once: the mode is kept for below.)
    cnf_now=$(stat -L -c '%h %a' "$name.cnf" 2>/dev/null) || cnf_now="1 600"
    eval "${name}_mode=\${cnf_now#* }"
    if { [ -L "$name.cnf" ] || [ "${cnf_now% *}" -gt 1 ]; } && [ "${cnf_now#* }" != 600 ]; then
        say "$here/$name.cnf is a link or has another name: put a file of its own there (mode 0600)"
        exit 1
    fi
done
# A password kept must reach the server, the client and the XML settings
# unchanged.  It was read once (the plan's run of the judge, above), as the
# client reads the file (blanks around "=", quotes, escapes): a password a
# line, the run refused where one would not reach them so.
for name in root quillon; do
    [ $name != "$gone" ] || continue
    eval "kept_pw=\$${name}pw_kept"
    # One that gives none (other options of the administrator's) is not
    # written over.
    case $renewed in *" $name"*) ;; *)
        [ -n "$kept_pw" ] || {
            say "$here/$name.cnf gives no password: write the account's password there ([client] password=...)," \
                "or remove the file to have one made"
            exit 1
        } ;;
    esac
done
# Accounts set anew by an earlier run whose password may not have reached the
# IM server's settings yet.
pending=
{ while IFS= read -r line || [ -n "$line" ]; do pending=${pending:+$pending$nl}$line; done <"$here/accounts.pending"; } \
    2>/dev/null || :
if [ -n "$renewed" ]; then
    # The older layout's service is gone before the run after the move.
    [ -n "$adopting" ] || case $state in
    "" | STOPPED) ;;
    RUNNING) $changed || { say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1; } ;;
    *) say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1 ;;
    esac
    # (The plan's run found that the console uses one: asked again, for its line.)
    [ -z "$console_uses" ] || judged console "$here/../../DBConfig.db" "$here" $renewed
fi

# The account's group; empty while the account is not made yet.
group=$(id -gn "$account" 2>/dev/null) || group=
# Folders above this one and above the data folder that the account cannot
# pass: they get an access-control entry below.  An account not made yet
# passes what others may pass.
# The folder $1 and every folder above it, one a line.
folders_up() {
    dir=$1
    while :; do
        echo "$dir"
        [ "$dir" = / ] && break
        dir=${dir%/*}
        dir=${dir:-/}
    done
}
# Those of the folders given that the account cannot pass, asked as the
# account in one run (every one where that run fails).
blocked() {
    if [ -n "$group" ]; then
        setpriv --reuid="$account" --regid="$group" --init-groups \
            /bin/sh -c 'for dir do [ -x "$dir" ] || echo "$dir"; done; exit 0' sh "$@" 2>/dev/null ||
            printf '%s\n' "$@"
    else
        for dir do
            [ -n "$(find "$dir" -maxdepth 0 -perm -o=x)" ] || echo "$dir"
        done
    fi
}
blocked_folders=
if $admin; then
    set -f
    words=$IFS
    IFS='
'
    data_parent=${data%/*}
    blocked_folders=$(blocked $({ folders_up "$here/bin"; folders_up "${data_parent:-/}"; } | sort -u))
    IFS=$words
    set +f
    if [ -n "$blocked_folders" ] && ! command -v setfacl >/dev/null; then
        say "the account $account cannot pass $(echo "$blocked_folders" | head -1) and setfacl is not installed" \
            "(Debian package acl)"
        exit 1
    fi
fi

# --check: every check above, nothing changed.
! $check || exit 0

# Changes from here on.  A running server takes them at its restart: it is
# stopped first and started again at the end.
if $changed && [ "$state" = RUNNING ]; then
    stopped=true
    QUILLON_SCM_KILL_GRACE_MS=60000 "$sc" stop QuillonMysql >/dev/null || true
    i=0
    while service_state && [ "$service" != STOPPED ]; do
        i=$((i + 1))
        [ $i -le 600 ] || { say "QuillonMysql does not stop"; exit 1; }
        sleep 0.1
    done
    state=STOPPED
    # Its server's files are let go as it ends; another server there is refused.
    i=0
    while holder=$(server_on); do
        i=$((i + 1))
        [ $i -le 100 ] || { say "QuillonMysql stopped, but a MariaDB server (process $holder) still runs on the" \
            "data folder $datadir: stop it, then run this again"; exit 1; }
        sleep 0.1
    done
fi

if $admin && [ -z "$group" ]; then
    made_account=true
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --comment "Quillon MariaDB server" "$account" ||
        { say "the account $account could not be made"; exit 1; }
    group=$(id -gn "$account")
fi

set -f
words=$IFS
IFS='
'
for dir in $blocked_folders; do
    setpriv --reuid="$account" --regid="$group" --init-groups test -x "$dir" 2>/dev/null && continue
    # The folder's whole list is kept, to be put back as it was after a failure.
    acls=$((acls + 1))
    saved=$here/acl.$acls
    getfacl -p -- "$dir" >"$saved" 2>/dev/null || { say "cannot read the access-control list of $dir"; exit 1; }
    passable="$passable
$acls $dir"
    # Entries that change nobody else's rights (quillon-judge passing-entries).
    entries=$("$judge" passing-entries "$dir" "$account") || { say "cannot read the access-control list of $dir"; exit 1; }
    setfacl -n -m "$entries" "$dir" || { say "cannot let the account $account pass $dir"; exit 1; }
    say "the account $account may now pass $dir (search permission)"
done
IFS=$words
set +f

# The certificate of this installation: the server's name and addresses.
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    host=$(hostname)
    names="DNS:$host,DNS:localhost,IP:127.0.0.1"
    for host_address in $(hostname -I 2>/dev/null); do
        case $host_address in *%*) ;; *) names="$names,IP:$host_address" ;; esac
    done
    rm -f "$key.new" "$cert.new"
    if ! long "$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=$host" \
        -addext "subjectAltName=$names" -keyout "$key.new" -out "$cert.new" >"$here/certificate.log" 2>&1; then
        cat "$here/certificate.log" >&2 || :
        say "the certificate of this installation could not be made ($openssl)"
        exit 1
    fi
    rm -f "$here/certificate.log"
    chmod 644 "$cert.new"
    made_cert=true
    mv "$key.new" "$key"
    mv "$cert.new" "$cert"
fi

# What the server's account must own: the data folder, its own folders and the key.
# (Unchanged settings: quillon-judge owned found all of them the account's.)
handed=true
$changed && for dir in "$data" "$here/tmp" "$here/run" "$here/files"; do
    [ -d "$dir" ] || mkdir -p "$dir"
    if [ -n "$(find "$dir" \( ! -user "$account" -o ! -group "$group" \) -print -quit)" ]; then
        chown -R -P -h "$account:$group" "$dir"
    fi
done
chmod 700 "$data"
chmod 750 "$here/tmp" "$here/run" "$here/files"
key_now=$(stat -c '%U:%G %a' "$key")
[ "${key_now% *}" = "$account:$group" ] || chown -h "$account:$group" "$key"
# (A mode set again would change the key's time of the checksum.)
[ "${key_now##* }" = 600 ] || chmod 600 "$key"

if [ $settings = changed ]; then
    cp -p "$ini" "$before"
    mv "$planned" "$ini"
fi

# Initialises the data folder.  Its own mode for installers (--rpm) leaves the
# folder of MariaDB's PAM helper (auth_pam_tool_dir) to the package that owns
# it: with --user it would hand that to the account.  It reads no option
# file: my.ini's groups could name its own options (basedir, extra-file, ...);
# the data folder is the one judged above, the temporary folder the server's
# own, and the options that shape the data files are given as the server
# takes them from my.ini, so that the server it starts later can read them.
init_data() {
    shaping="innodb-page-size innodb-data-file-path innodb-data-home-dir innodb-log-group-home-dir
        innodb-undo-directory innodb-undo-tablespaces lower-case-table-names aria-block-size"
    values=$("$judge" options "$ini" $shaping) || { say "$values"; exit 1; }
    nl='
'
    rest=$values$nl
    set --
    for name in $shaping; do
        value=${rest%%"$nl"*}
        rest=${rest#*"$nl"}
        [ -z "$value" ] || set -- "$@" "--$name=$value"
    done
    long mariadb-install-db --no-defaults "$@" --rpm --user="$account" --datadir="$datadir" --tmpdir="$here/tmp" \
        --auth-root-authentication-method=socket --skip-test-db >"$here/install-db.log" 2>&1 || {
        cat "$here/install-db.log" >&2 || :; say "the data folder $datadir could not be initialised"; exit 1; }
}

if [ ! -d "$data/mysql" ]; then
    [ -n "$(find "$data" -mindepth 1 -print -quit)" ] && empty=false || empty=true
    fresh=true
    init_data
    # The initialisation leaves a file or two of its own.
    chown -R -P -h "$account:$group" "$data"
fi

# A password of this installation: 20 letters and digits from the system's random source.
password() { (tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null) | head -c 20; }
# The form in which the server keeps the password $1 (mysql_native_password:
# "*" and SHA1(SHA1(password)) in capital hex), printed; made here, so that
# no statement the server may log (a query log, an audit plugin of my.ini)
# holds the password or a form it can be read back from.
native_hash() {
    digest=$(printf '%s' "$1" | sha1sum) || return 1
    digest=${digest%% *}
    # (The first digest's bytes as octal escapes, by the shell alone.)
    bytes=
    while [ -n "$digest" ]; do
        byte=$((0x${digest%"${digest#??}"}))
        digest=${digest#??}
        bytes="$bytes\\$((byte / 64))$((byte / 8 % 8))$((byte % 8))"
    done
    digest=$(printf "$bytes" | sha1sum) || return 1
    printf '*%s\n' "${digest%% *}" | tr 'a-f' 'A-F'
}
# The statements that give the account $1 at each host of $3 the password
# whose kept form (native_hash) is $2.
account_statements() {
    [ -n "$2" ] || return 0
    echo "SET @hash = QUOTE('$2');"
    for host in $3; do
        echo "CREATE USER IF NOT EXISTS '$1'@'$host';"
        echo "GRANT ALL PRIVILEGES ON *.* TO '$1'@'$host' WITH GRANT OPTION;"
        if [ "$1@$host" = root@localhost ]; then
            echo "SET @s = CONCAT('ALTER USER ''root''@''localhost'' IDENTIFIED VIA unix_socket OR mysql_native_password USING ', @hash);"
        else
            echo "SET @s = CONCAT('ALTER USER ''$1''@''$host'' IDENTIFIED BY PASSWORD ', @hash);"
        fi
        printf '%s\n' "PREPARE s FROM @s;" "EXECUTE s;" "DEALLOCATE PREPARE s;"
    done
}
# A data folder initialised now holds neither account yet: each takes the
# password of its option file kept.  They are set on the server this run
# starts with my.ini to judge it, before it is asked (judge_server), or,
# where none starts or its login is refused, in a bootstrap of their own.
if [ -n "$renewed" ] || $fresh; then
    if [ -n "$renewed" ]; then
        pending="$pending$renewed"
        echo "$pending" >"$here/accounts.pending"
    fi
    # An account renewed gets a new password; the other keeps the one of its
    # option file (given again, as a data folder adopted may hold another),
    # and its file stays as it is.
    rootpw=$rootpw_kept
    quillonpw=$quillonpw_kept
    case "$renewed " in *" root "*) rootpw=$(password) ;; esac
    case "$renewed " in *" quillon "*) quillonpw=$(password) ;; esac
    roothash= quillonhash=
    [ -z "$rootpw" ] || roothash=$(native_hash "$rootpw") || { say "the passwords could not be hashed (sha1sum)"; exit 1; }
    [ -z "$quillonpw" ] || quillonhash=$(native_hash "$quillonpw") ||
        { say "the passwords could not be hashed (sha1sum)"; exit 1; }
    accounts_sql=$(echo "FLUSH PRIVILEGES;"; account_statements root "$roothash" "localhost %"
        account_statements quillon "$quillonhash" "127.0.0.1 localhost")
    # The option files of those renewed take their new passwords once the
    # accounts have them (accounts_set).  (Mode 0600 again, in case a file in
    # the way kept another.)
    for name in $renewed; do
        eval "pw=\$${name}pw"
        printf '[client]\nuser=%s\npassword=%s\n' "$name" "$pw" >"$name.cnf.new"
        chmod 600 "$name.cnf.new"
    done
    accounts_due=true
fi
# The accounts have their passwords: the option files of those renewed take
# them.
# (Answers 1, and says which, where one cannot take it.)
accounts_set() {
    accounts_due=false
    rm -f "$here/accounts.set"
    for name in $renewed; do
        mv "$name.cnf.new" "$name.cnf" || { say "$here/$name.cnf could not take the account's new password"; return 1; }
    done
    # The passwords the accounts have now, for the blocks.
    rootpw_kept=$rootpw quillonpw_kept=$quillonpw
}
# The server is stopped: a bootstrap run sets the accounts whatever they were.
# Its log lies in the data folder, which only the server's account reads.
bootstrap_accounts() {
    log=$data/accounts.log
    printf '%s\n' "$accounts_sql" |
        setsid -w "$mariadbd" --defaults-file="$ini" --user="$account" --bootstrap --skip-networking \
        --log-error="$log" >/dev/null 2>&1 &
    child=$!
    wait "$child" && rc=0 || rc=$?
    child=
    if [ $rc -ne 0 ]; then
        # No password shows: its hex literal neither.  A data folder
        # initialised now that the server cannot read with my.ini (an option
        # shapes the files otherwise) is emptied again (finish).
        if $fresh; then
            why=$(grep -m1 '\[ERROR\]' "$log" 2>/dev/null | sed 's/^.*\[ERROR\] *//; s/0x[0-9a-fA-F]*/0x.../g; s/[*][0-9A-F]\{40\}/*.../g')
            rm -f "$log"
            say "the server does not start on the data folder $datadir initialised now: ${why:-see its error log}"
            exit 1
        fi
        grep -v '\[Note\]' "$log" 2>/dev/null | sed 's/0x[0-9a-fA-F]*/0x.../g; s/[*][0-9A-F]\{40\}/*.../g' >&2 || true
        rm -f "$log"
        say "the accounts could not be set"
        exit 1
    fi
    rm -f "$log"
    accounts_set || exit 1
}
# An option file kept with a password is the account's secret alone.
for name in root quillon; do
    [ -f "$name.cnf" ] || continue
    case "$renewed " in
    *" $name "*) ;;
    *) eval "mode=\${${name}_mode:-}"; [ "$mode" = 600 ] || chmod 600 "$name.cnf" ;;
    esac
done

# A server the service runs with my.ini as judged is not asked, nor a
# stopped one that starts with what the last run judged (its options,
# program, certificate and key) on folders this run left as they were.  One
# that serves otherwise, or does not start, ends the run: my.ini is put
# back, and a server the run stopped starts again with the my.ini judged
# before (finish says what was refused in its line).
# What is judged (or was judged last) is taken now, before the server is
# asked: an edit of my.ini from here on is never recorded as judged.
cat "$ini" >"$judged_ini.new" || { say "cannot write $judged_ini.new"; exit 1; }
judging_sum=$(options_sum "$ini")
as_judged_last=false
read_judged_sum
! $changed && ! $fresh && [ -z "$renewed" ] && ! $made_cert && [ "$acls" -eq 0 ] &&
    [ "$judging_sum" = "$last_sum" ] && as_judged_last=true
# (With no server of this run's to set them on, a bootstrap sets them now.)
if $accounts_due && { [ "$state" = RUNNING ] || $as_judged_last; }; then
    bootstrap_accounts
fi
if [ "$state" != RUNNING ] && ! $as_judged_last && ! judge_server "$data"; then
    refused=true
    $stopped || say "$why"
    exit 1
fi

# The database blocks (orbdb, quillondb, msg_db, user_db) of the settings
# file $2 (of the IM server or the importer: $1) that name this machine take
# the port of my.ini, and the password of root.cnf or quillon.cnf (handed on
# over a pipe) where their account got a new password (now, or in a run that
# ended before it wrote them: accounts.pending), or is quillon without a
# password yet or with the fixed one of an older layout.  A block that names
# another machine is left as it is; a file that stays the same is not written.
# A block takes them once a connection through them opens, as the IM server
# opens it, and is named otherwise.  While no server answers on the port
# (stopped here), this installation's server runs for those connections
# alone and ends after them (not with --blocks-after-start); where it does
# not serve, the suite's start follows the blocks once it does.
deferred=false  # blocks of this machine are not tried, or one is left as it was
own_server=false
run_own_server() {
    own_server=true
    # Never a second server on the data folder of one that runs.
    ! server_on >/dev/null || return 1
    # Its log and process id lie in the data folder, as the bootstrap's log.
    setsid "$mariadbd" --defaults-file="$ini" --user="$account" --log-error="$data/blocks.log" \
        --pid-file="$data/blocks.pid" >/dev/null 2>&1 9>&- &
    child=$!
    i=0
    while ! { may_answer $i && as_root --protocol=tcp -h "$address" \
        -P "${port:-3306}" -N -B -e 'select 1' >/dev/null 2>&1; }; do
        i=$((i + 1))
        [ $i -le 600 ] && kill -0 "$child" 2>/dev/null || return 1
        sleep 0.1
    done
}
follow_server() {
    [ -f "$2" ] || return 0
    while :; do
        followed=0
        why=$(printf 'root %s\nquillon %s\n' "$rootpw_kept" "$quillonpw_kept" |
            "$dbblocks" follow "$1" "$2" "${port:-3306}" $pending 2>&1) || followed=$?
        [ $followed -eq 4 ] && ! $own_server && ! $blocks_after_start && run_own_server && continue
        break
    done
    case $followed in
    0 | 3 | 5) [ -z "$why" ] || echo "$why" | while IFS= read -r line; do say "${line#quillon-dbblocks: }"; done ;;
    4) deferred=true ;;
    *) say "${why#quillon-dbblocks: }"; exit 1 ;;
    esac
    [ $followed -ne 5 ] || deferred=true
    [ $followed -ne 0 ] || say "$2: its database blocks that name this machine follow this server (port ${port:-3306})"
}
follow_server im "$im/config.xml"
follow_server importer "$im/tarnwick.xml"
if $own_server; then
    [ -z "$child" ] || end_child
    rm -f "$data/blocks.log" "$data/blocks.pid"
fi
$deferred || rm -f "$here/accounts.pending"

if [ -z "$state" ]; then
    "$sc" create QuillonMysql "\"$mariadbd\" --defaults-file=\"$ini\"" --plain --start auto \
        --display "Quillon MySQL" --description "The suite's MariaDB server ($ini)"
fi
if $stopped; then
    started=true
    "$sc" start QuillonMysql >/dev/null || { say "QuillonMysql does not start with the changed settings"; exit 1; }
    serving || { say "QuillonMysql does not serve with the changed settings on port ${port:-3306}: they are undone"; exit 1; }
    committed=true
fi
# The options the server runs with now, or starts with next, were judged:
# a copy of my.ini (judged.ini) and their checksum, as they were when
# judged, are kept.  Where my.ini changed since, no checksum is: the next
# run judges it.
if [ "$(options_sum "$ini")" = "$judging_sum" ] && cmp -s "$ini" "$judged_ini.new"; then
    mv -T "$judged_ini.new" "$judged_ini"
    echo "$judging_sum" >"$judged_sum.new" && mv "$judged_sum.new" "$judged_sum"
else
    rm -f "$judged_sum"
fi
