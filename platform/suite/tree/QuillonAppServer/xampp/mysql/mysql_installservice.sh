#!/bin/sh
# Installs the suite's MariaDB server as the service QuillonMysql, running
# "mariadbd --defaults-file=" bin/my.ini of this folder.  Run in this folder.
# Running it again is harmless: each step is done only when it is missing.
#  - The server runs as an unprivileged account: the system account
#    quillon-mysql (made when missing) when this script runs as root, otherwise
#    the account that runs it.  That account owns the data folder and the
#    server's folders tmp/, run/ (its socket) and files/.  A data folder that
#    belongs to root (an earlier installation ran the server as root) is handed
#    over to it with everything in it only when it is plainly a MariaDB data
#    directory: the server's own files there (the system tables in mysql/,
#    ibdata1 or aria_log_control) and nothing but what the server writes
#    (databases of table files, its logs and pid file).  A folder the system
#    needs (/, /etc, /usr, /var, /var/lib, /home, /root and the like) is never
#    taken, and one that belongs to any other account is refused, empty or
#    not; an empty one of root is taken only inside the install tree.  A data
#    folder given as a symbolic link, or below one, is judged as its target;
#    tmp/, run/, files/ and the key are refused as links.  A file there with
#    another name (a hard link) is never handed over.  A folder above this one
#    or above the data folder that the account cannot pass gets search
#    permission for that account alone (an access-control entry).
#  - bin/my.ini runs the server so: user, tmpdir, socket, secure-file-priv
#    (files/, the only folder SELECT ... INTO OUTFILE and LOAD DATA may use),
#    local-infile=0, and TLS with a certificate made for this installation
#    (bin/server-cert.pem, its key bin/server-key.pem of mode 0600), each in
#    its [mysqld] section, written as it reads back.  A running server whose
#    option file or folders this changes is restarted.
#  - An empty data folder (datadir of bin/my.ini) is initialised.
#  - The accounts root (from every host, every privilege) and quillon (from
#    this machine, every privilege) get passwords made for this installation,
#    kept in root.cnf and quillon.cnf in this folder (mode 0600, client option
#    files: mariadb --defaults-extra-file=root.cnf).  When either file is
#    missing, that account gets a new password, set while the server is
#    stopped; refused when the console (QuillonAppServer/DBConfig.db) uses that
#    account on this server, as its settings would keep the old one.
#  - The database blocks of the IM server's config.xml and of tarnwick.xml
#    that name this machine take the port of bin/my.ini and, for an account
#    that got a new password now (or quillon while it has none yet or the
#    fixed one of an older layout), its password.  A block that names another
#    machine is left as it is.
#    Accounts set anew stay named in accounts.pending until both files carry
#    their password, so a run that ends between the two finishes it next time.
#  - The service is registered (auto start) when it is not.
# No password stands on a command line.  A step that cannot be done ends the
# script with one line and exit code 1.  Every check comes before the first
# change; a failure after it, or SIGINT, SIGTERM, SIGHUP or SIGQUIT, undoes
# what can be undone (an account, access-control entries or a certificate made
# now, my.ini) and starts a server this script stopped again with the option
# file it had.  Once the server is started with the changes, nothing is undone.
# Every file is made private (umask 077); only the certificate is widened, as
# it is no secret.
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
umask 077
here=$(pwd -P)
tree=$(cd "$here/../../.." && pwd -P)
ini=$here/bin/my.ini
planned=$ini.planned
before=$ini.before
# my.ini as it was before a run that was killed outright is not this run's to put back.
rm -f "$before"
cert=$here/bin/server-cert.pem
key=$here/bin/server-key.pem
im=$here/../../../QuillonDIDazura
sc=$here/../../../bin/quillon-sc
openssl=${QUILLON_OPENSSL:-openssl}
# A closed standard error ends no step: messages that cannot be written are lost.
trap '' PIPE
say() { echo "mysql_installservice: $*" >&2 || :; }
service_state() { "$sc" query QuillonMysql 2>/dev/null | sed -n 's/^STATE *: [0-9]* \([A-Z_]*\).*/\1/p'; }

# Whatever ends the script: planning files go.  After a failure or a signal,
# what was made is undone and a server this script stopped starts again with
# the option file it ran with.
stopped=false    # the running server was asked to stop
committed=false  # the server is being started with the changes: nothing is undone
child=           # a long step running in the background, leader of its own process group
made_account=false
made_cert=false
handed=false     # folders were handed to the account
acls=0           # access-control lists kept
passable=        # folders that got an access-control entry, one a line: the
                 # number of the file acl.N holding the whole list it had
                 # before, a blank, the folder
# Ends the long step with every process it started, and waits for them.
end_child() {
    kill -TERM -"$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    i=0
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
    trap '' HUP INT TERM QUIT
    [ -z "$child" ] || end_child
    rm -f "$planned" "$planned.tmp" "$key.new" "$cert.new" "$here/certificate.log" root.cnf.new quillon.cnf.new \
        "$im/config.xml.new" "$im/tarnwick.xml.new"
    # A start with the changes that did not leave the server running is
    # undone as any failure is.
    # A server still starting is waited for first.
    if [ "$rc" -ne 0 ] && $committed; then
        i=0
        while case $(service_state) in *PENDING) true ;; *) false ;; esac && [ $i -lt 600 ]; do
            sleep 0.1
            i=$((i + 1))
        done
    fi
    if [ "$rc" -ne 0 ] && $committed && [ "$(service_state)" != STOPPED ] && [ -n "$(service_state)" ]; then
        :
    elif [ "$rc" -ne 0 ]; then
        printf '%s\n' "$passable" | while IFS= read -r line; do
            [ -n "$line" ] || continue
            saved=$here/acl.${line%% *} dir=${line#* }
            setfacl --set-file="$saved" "$dir" 2>/dev/null || true
        done
        if $made_cert; then rm -f "$cert" "$key"; fi
        if $made_account && ! $handed; then userdel "$account" 2>/dev/null || true; fi
        [ ! -f "$before" ] || mv "$before" "$ini"
        if $stopped; then
            i=0
            while [ "$(service_state)" != STOPPED ] && [ $i -lt 600 ]; do
                sleep 0.1
                i=$((i + 1))
            done
            "$sc" start QuillonMysql >/dev/null 2>&1 || say "QuillonMysql does not start again"
        fi
    fi
    rm -f "$before"
    printf '%s\n' "$passable" | while IFS= read -r line; do
        [ -z "$line" ] || rm -f "$here/acl.${line%% *}"
    done
    exit "$rc"
}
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

[ -f "$ini" ] || { say "$ini is missing"; exit 1; }
# A [mysqld] option of my.ini (or of the option file $2), spelt with "-" or "_".
spelt() { echo "$1" | sed 's/[-_]/[-_]/g'; }
option() { my_print_defaults --defaults-file="${2:-$ini}" mysqld | sed -n "s/^--$(spelt "$1")=//p" | tail -1; }
datadir=$(option datadir)
[ -n "$datadir" ] || { say "$ini names no datadir"; exit 1; }
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$mariadbd" ] || { say "mariadbd is not installed"; exit 1; }
state=$(service_state)

# The account of the server, and whether this script may hand folders over.
if [ "$(id -u)" -eq 0 ]; then
    account=quillon-mysql
    admin=true
else
    account=$(id -un)
    admin=false
fi

# The data folder the server meets: every link on its way resolved.
data=$(readlink -m -- "$datadir")
named=$datadir
[ "$data" = "$datadir" ] || named="$datadir (that is $data)"
if [ -L "$datadir" ] && [ ! -d "$data" ]; then
    say "the data folder $datadir is a symbolic link to no folder"
    exit 1
fi
# Folders the system needs, which no data folder is: /, every folder directly
# below it, and those directly below the system's own (/var/lib, /usr/local, a
# user's home).
system_folder() {
    case $1 in
    /*/*/*) return 1 ;;
    /usr/* | /var/* | /etc/* | /home/* | /boot/* | /dev/* | /proc/* | /run/* | /sys/* | /snap/*) return 0 ;;
    /*/*) return 1 ;;
    esac
}
if system_folder "$data"; then
    say "the data folder $named is a folder of the system: name a folder of its own in $ini"
    exit 1
fi
# The first entry of folder $1 that a MariaDB server does not write there:
# databases are folders of table files, beside them only the server's own
# files (InnoDB and Aria logs, its pid file and logs, binary logs).  A file
# with another name elsewhere (a hard link) counts too.
foreign_entry() {
    (cd "$1" && find . -mindepth 1 \( -path './*/*/*' -o \
        \( -path './*/*' ! \( -type f \( -name '*.frm' -o -name '*.ibd' -o -name '*.MY[DI]' -o -name '*.MA[DI]' \
            -o -name '*.MRG' -o -name '*.opt' -o -name '*.TR[GN]' -o -name '*.CS[VM]' -o -name '*.par' \
            -o -name '*.isl' -o -name '*.AR[ZM]' -o -name '*.cfg' -o -name '#sql*' \) \) \) -o \
        \( ! -path './*/*' ! -type d ! \( -type f \( -name 'ibdata*' -o -name 'ib_logfile*' -o -name 'ib_buffer_pool' \
            -o -name 'ibtmp*' -o -name 'undo[0-9]*' -o -name 'aria_log*' -o -name 'tc.log' -o -name 'mysql_upgrade_info' \
            -o -name 'debian-*.flag' -o -name '*.info' -o -name '*.pid' -o -name '*.err' -o -name '*.log' \
            -o -name '*.index' -o -name '*.[0-9][0-9][0-9][0-9][0-9][0-9]' -o -name '#sql*' \) \) \) -o \
        \( -type f -links +1 \) \) -print -quit)
}
# A data folder stays with its owner unless that is root and it is plainly a
# MariaDB data directory; an empty one of root is initialised.
if [ -d "$data" ]; then
    owner=$(stat -c %U "$data")
    case $owner in
    "$account") ;;
    root)
        $admin || { say "the data folder $named belongs to root: run this script as root"; exit 1; }
        if [ -z "$(ls -A "$data")" ]; then
            case $data in
            "$tree"/*) ;;
            *)
                say "the data folder $named belongs to root, is empty and lies outside the install tree $tree:" \
                    "name a folder of its own in $ini"
                exit 1
                ;;
            esac
        else
            if [ ! -f "$data/mysql/db.frm" ] || { [ ! -f "$data/ibdata1" ] && [ ! -f "$data/aria_log_control" ]; }; then
                say "the data folder $named belongs to root and holds no MariaDB data directory: move it away"
                exit 1
            fi
            foreign=$(foreign_entry "$data")
            if [ -n "$foreign" ]; then
                say "the data folder $named belongs to root and holds more than MariaDB's data" \
                    "(${foreign#./}): name a folder of its own in $ini"
                exit 1
            fi
        fi
        ;;
    *)
        say "the data folder $named belongs to the account $owner, not to $account: hand it over" \
            "(chown -R $account $data) or move it away"
        exit 1
        ;;
    esac
elif [ -e "$data" ]; then
    say "the data folder $named is no folder"
    exit 1
fi

# The server's own folders and its key are never taken through a link.
for path in "$here/tmp" "$here/run" "$here/files" "$key"; do
    if [ -L "$path" ]; then
        say "$path is a symbolic link: remove it, this script makes what the server needs there"
        exit 1
    fi
done
# A file the account is handed with its folder must have no other name (a
# hard link), which would hand over a file elsewhere too.
# Files the account owns already are not handed again.
if id -u "$account" >/dev/null 2>&1; then
    set -- ! \( -user "$account" -group "$(id -gn "$account")" \)
else
    set --
fi
if [ -f "$key" ] && [ "$(stat -c %h "$key")" -gt 1 ] && [ "$(stat -c %U "$key")" != "$account" ]; then
    say "$key has another name too (a hard link): remove that name before the key is handed to the server"
    exit 1
fi
for dir in "$data" "$here/tmp" "$here/run" "$here/files"; do
    [ -d "$dir" ] || continue
    linked=$(find "$dir" -type f -links +1 "$@" -print -quit 2>/dev/null) ||
        { say "cannot look through $dir for files with another name (hard links)"; exit 1; }
    if [ -n "$linked" ]; then
        say "$linked has another name too (a hard link): remove that name before $dir is handed to the server"
        exit 1
    fi
done

# The option file as this script wants it, planned beside my.ini.
# Sets [mysqld] KEY=VALUE in the planned file: the key's last line in a
# [mysqld] section is replaced, or one is added below the first [mysqld]
# header (a section made when there is none); the value is written so that it
# reads back as given (backslashes doubled, quoted when it holds "#" or
# leading or trailing blanks).
set_option() {
    [ "$(option "$1" "$planned")" = "$2" ] && return 0
    KEY=$(spelt "$1") NAME=$1 VALUE=$2 awk '
    BEGIN {
        key = "^[ \t]*" ENVIRON["KEY"] "[ \t]*(=|$)"
        v = ENVIRON["VALUE"]
        for (i = 1; i <= length(v); i++) {
            c = substr(v, i, 1)
            written = written (c == "\\" || c == "\"" ? "\\" c : c)
        }
        if (v ~ /#|^[ \t'"'"'"]|[ \t]$/)
            written = "\"" written "\""
        text = ENVIRON["NAME"] "=" written
    }
    FNR == 1 { section = "" }
    /^[ \t]*\[/ { section = $0; sub(/^[ \t]*\[[ \t]*/, "", section); sub(/[ \t]*\].*/, "", section) }
    FNR == NR {
        if (section == "mysqld") {
            if (!header) header = FNR
            if ($0 ~ key) last = FNR
        }
        next
    }
    FNR == last { print text; next }
    { print }
    FNR == header && !last { print text }
    END { if (!header) { print "[mysqld]"; print text } }
    ' "$planned" "$planned" >"$planned.tmp"
    cat "$planned.tmp" >"$planned"
    rm -f "$planned.tmp"
}
cp -p "$ini" "$planned"
set_option user "$account"
set_option tmpdir "$here/tmp"
set_option socket "$here/run/mysql.sock"
set_option secure-file-priv "$here/files"
set_option local-infile 0
set_option ssl-ca "$cert"
set_option ssl-cert "$cert"
set_option ssl-key "$key"
cmp -s "$ini" "$planned" && settings=same || settings=changed

# Whether the account's folders or the key are missing or not all the
# account's: they are then made or handed over below.
folders_differ() {
    id -u "$account" >/dev/null 2>&1 || return 0
    g=$(id -gn "$account")
    for dir in "$data" "$here/tmp" "$here/run" "$here/files"; do
        [ -d "$dir" ] || return 0
        [ -z "$(find "$dir" \( ! -user "$account" -o ! -group "$g" \) -print -quit)" ] || return 0
    done
    [ "$(stat -c %U:%G "$key" 2>/dev/null)" = "$account:$g" ] || return 0
    return 1
}
changed=false
if [ $settings = changed ] || folders_differ; then changed=true; fi

# The database blocks of the IM server's settings files are read and written
# by quillon-dbblocks with an XML parser, as the IM server (config.xml) and
# the importer (tarnwick.xml) read them; each file must read so before
# anything changes.
dbblocks=$here/../../../bin/quillon-dbblocks
[ -x "$dbblocks" ] || { say "$dbblocks is missing"; exit 1; }
# Reads the settings file $2 of the IM server or the importer ($1).
readable_settings() {
    [ ! -f "$2" ] || why=$("$dbblocks" show "$1" "$2" 2>&1 >/dev/null) || { say "${why#quillon-dbblocks: }"; exit 1; }
}
readable_settings im "$im/config.xml"
readable_settings importer "$im/tarnwick.xml"
# Whether the address $1 names this machine: localhost in any spelling, an
# address of 127.0.0.0/8, ::1, 0.0.0.0, ::, no address, this machine's names
# and the addresses of its interfaces, or a name that resolves to them.
own_address() { "$dbblocks" local "$1"; }

# The accounts whose option file is missing get a new password, set while the
# server is stopped: this script stops a running one only to apply changed
# settings.  The console keeps the password of its account in its own
# settings: that account is not given a new one behind its back.
renewed=
for name in root quillon; do
    [ -s "$name.cnf" ] || renewed="$renewed $name"
done
# Accounts set anew by an earlier run whose password may not have reached the
# IM server's settings yet.
pending=$(cat "$here/accounts.pending" 2>/dev/null) || pending=
if [ -n "$renewed" ]; then
    case $state in
    "" | STOPPED) ;;
    RUNNING) $changed || { say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1; } ;;
    *) say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1 ;;
    esac
    console=$(awk -F= '
        { sub(/\r$/, ""); key = tolower($1); gsub(/^[ \t]+|[ \t]+$/, "", key) }
        /^[ \t]*\[/ { inside = tolower($0) ~ /^[ \t]*\[dbconfig\]/; next }
        inside && (key == "ip" || key == "dbusername") { v = $2; gsub(/^[ \t]+|[ \t]+$/, "", v); found[key] = v }
        END { print found["ip"] " " found["dbusername"] }' "$here/../../DBConfig.db" 2>/dev/null) || console=" "
    console_ip=${console%% *} console_account=${console#* }
    case "$renewed " in
    *" $console_account "*)
        if [ -n "$console_account" ] && own_address "$console_ip"; then
            say "$console_account.cnf is missing, but the console (DBConfig.db) uses the account $console_account" \
                "of this server with its password: write that password into $here/$console_account.cnf" \
                "([client], user=$console_account, password=...) and run this again"
            exit 1
        fi
        ;;
    esac
fi

# Folders above this one and above the data folder that the account cannot
# pass: they get an access-control entry below.  An account not made yet
# passes what others may pass.
blocked() {
    dir=$1
    while :; do
        if id -u "$account" >/dev/null 2>&1; then
            setpriv --reuid="$account" --regid="$(id -gn "$account")" --init-groups test -x "$dir" 2>/dev/null ||
                echo "$dir"
        elif [ -z "$(find "$dir" -maxdepth 0 -perm -o=x)" ]; then
            echo "$dir"
        fi
        [ "$dir" = / ] && break
        dir=$(dirname "$dir")
    done
}
blocked_folders=
if $admin; then
    blocked_folders=$( (blocked "$here/bin"; blocked "$(dirname "$data")") | sort -u)
    if [ -n "$blocked_folders" ] && ! command -v setfacl >/dev/null; then
        say "the account $account cannot pass $(echo "$blocked_folders" | head -1) and setfacl is not installed" \
            "(Debian package acl)"
        exit 1
    fi
fi

# Changes from here on.  A running server takes them at its restart: it is
# stopped first and started again at the end.
if $changed && [ "$state" = RUNNING ]; then
    stopped=true
    QUILLON_SCM_KILL_GRACE_MS=60000 "$sc" stop QuillonMysql >/dev/null || true
    i=0
    while [ "$(service_state)" != STOPPED ]; do
        i=$((i + 1))
        [ $i -le 600 ] || { say "QuillonMysql does not stop"; exit 1; }
        sleep 0.1
    done
    state=STOPPED
fi

if $admin && ! id -u "$account" >/dev/null 2>&1; then
    made_account=true
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --comment "Quillon MariaDB server" "$account" ||
        { say "the account $account could not be made"; exit 1; }
fi
group=$(id -gn "$account")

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
    entry=$(sed -n "s/^user:$account:\([-rwx]*\).*/\1/p" "$saved" | head -1)
    mask=$(sed -n 's/^mask::\([-rwx]*\).*/\1/p' "$saved" | head -1)
    # An entry the account had keeps its other permissions.
    setfacl -m "u:$account:${entry:+${entry%?}}x" "$dir" || { say "cannot let the account $account pass $dir"; exit 1; }
    # A mask the folder had stays as it was but for search: the new entry
    # widens nobody else's rights.
    [ -z "$mask" ] || setfacl -n -m "m::${mask%?}x" "$dir" || { say "cannot let the account $account pass $dir"; exit 1; }
    say "the account $account may now pass $dir (search permission)"
done
IFS=$words
set +f

# The certificate of this installation: the server's name and addresses.
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    host=$(hostname)
    names="DNS:$host,DNS:localhost,IP:127.0.0.1"
    for address in $(hostname -I 2>/dev/null); do
        case $address in *%*) ;; *) names="$names,IP:$address" ;; esac
    done
    rm -f "$key.new" "$cert.new"
    if ! long "$openssl" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$host" \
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
handed=true
for dir in "$data" "$here/tmp" "$here/run" "$here/files"; do
    [ -d "$dir" ] || mkdir -p "$dir"
    if [ -n "$(find "$dir" \( ! -user "$account" -o ! -group "$group" \) -print -quit)" ]; then
        chown -R -P -h "$account:$group" "$dir"
    fi
done
chmod 700 "$data"
chmod 750 "$here/tmp" "$here/run" "$here/files"
[ "$(stat -c %U:%G "$key")" = "$account:$group" ] || chown -h "$account:$group" "$key"
chmod 600 "$key"

if [ $settings = changed ]; then
    cp -p "$ini" "$before"
    mv "$planned" "$ini"
fi

if [ ! -d "$data/mysql" ]; then
    long mariadb-install-db --defaults-file="$ini" --user="$account" --auth-root-authentication-method=socket \
        --skip-test-db >"$here/install-db.log" 2>&1 || {
        cat "$here/install-db.log" >&2 || :; say "the data folder $datadir could not be initialised"; exit 1; }
    # The initialisation leaves a file or two of its own.
    chown -R -P -h "$account:$group" "$data"
fi

# A password of this installation: 20 letters and digits from the system's random source.
password() { (tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null) | head -c 20; }
# The password kept in an option file, or nothing.
kept() { [ -f "$1" ] && sed -n 's/^password=//p' "$1" | tail -1; }
# The statements that give the accounts their passwords.
account_statements() {
    echo "FLUSH PRIVILEGES;"
    for account_name in "'root'@'localhost'" "'root'@'%'"; do
        echo "CREATE USER IF NOT EXISTS $account_name IDENTIFIED BY '$rootpw';"
        echo "GRANT ALL PRIVILEGES ON *.* TO $account_name WITH GRANT OPTION;"
    done
    echo "ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('$rootpw');"
    echo "ALTER USER 'root'@'%' IDENTIFIED BY '$rootpw';"
    for account_name in "'quillon'@'127.0.0.1'" "'quillon'@'localhost'"; do
        echo "CREATE USER IF NOT EXISTS $account_name IDENTIFIED BY '$quillonpw';"
        echo "ALTER USER $account_name IDENTIFIED BY '$quillonpw';"
        echo "GRANT ALL PRIVILEGES ON *.* TO $account_name WITH GRANT OPTION;"
    done
}
if [ -n "$renewed" ]; then
    pending="$pending$renewed"
    echo "$pending" >"$here/accounts.pending"
    rootpw=$(kept root.cnf) || true
    [ -n "$rootpw" ] || rootpw=$(password)
    quillonpw=$(kept quillon.cnf) || true
    [ -n "$quillonpw" ] || quillonpw=$(password)
    # The server is stopped: a bootstrap run sets the accounts whatever they were.
    # Its log lies in the data folder, which only the server's account reads.
    log=$data/accounts.log
    account_statements | setsid -w "$mariadbd" --defaults-file="$ini" --user="$account" --bootstrap --skip-networking \
        --log-error="$log" >/dev/null 2>&1 &
    child=$!
    wait "$child" && rc=0 || rc=$?
    child=
    [ $rc -eq 0 ] || { grep -v '\[Note\]' "$log" >&2 2>/dev/null || true; say "the accounts could not be set"; exit 1; }
    rm -f "$log"
    printf '[client]\nuser=root\npassword=%s\n' "$rootpw" >root.cnf.new
    printf '[client]\nuser=quillon\npassword=%s\n' "$quillonpw" >quillon.cnf.new
    mv root.cnf.new root.cnf
    mv quillon.cnf.new quillon.cnf
fi

# The database blocks (orbdb, quillondb, msg_db, user_db) of the settings
# file $2 (of the IM server or the importer: $1) that name this machine take
# the port of my.ini, and the password of root.cnf or quillon.cnf (handed on
# over a pipe) where their account got a new password (now, or in a run that
# ended before it wrote them: accounts.pending), or is quillon without a
# password yet or with the fixed one of an older layout.  A block that names
# another machine is left as it is; a file that stays the same is not written.
follow_server() {
    [ -f "$2" ] || return 0
    followed=0
    why=$({ printf 'root %s\n' "$(kept root.cnf)"; printf 'quillon %s\n' "$(kept quillon.cnf)"; } |
        "$dbblocks" follow "$1" "$2" "${port:-3306}" $pending 2>&1) || followed=$?
    case $followed in
    0) say "$2: its database blocks that name this machine follow this server (port ${port:-3306})" ;;
    3) ;;
    *) say "${why#quillon-dbblocks: }"; exit 1 ;;
    esac
}
port=$(option port)
follow_server im "$im/config.xml"
follow_server importer "$im/tarnwick.xml"
rm -f "$here/accounts.pending"

if [ -z "$state" ]; then
    "$sc" create QuillonMysql "\"$mariadbd\" --defaults-file=\"$ini\"" --plain --start auto \
        --display "Quillon MySQL" --description "The suite's MariaDB server ($ini)"
fi
if $stopped; then
    committed=true
    "$sc" start QuillonMysql >/dev/null || { say "QuillonMysql does not start with the changed settings"; exit 1; }
    stopped=false
fi
