#!/bin/sh
# Installs the suite's MariaDB server as the service QuillonMysql, running
# "mariadbd --defaults-file=" bin/my.ini of this folder.  Run in this folder.
# Running it again is harmless: each step is done only when it is missing.
#  - The server runs as an unprivileged account: the system account
#    quillon-mysql (made when missing) when this script runs as root, otherwise
#    the account that runs it.  That account owns the data folder and the
#    server's folders tmp/, run/ (its socket) and files/; a data folder that
#    belongs to root (an earlier installation ran the server as root) is handed
#    over to it with everything in it when it holds a MariaDB data directory,
#    one that belongs to any other account is refused.  A data folder given as
#    a symbolic link is handed over or refused as its target would be.  A
#    folder above this one or above the data folder that the account cannot
#    pass gets search permission for that account alone (an access-control
#    entry).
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
#    missing, the passwords are set again while the server is stopped, and the
#    IM server's config.xml and tarnwick.xml get the password of quillon.
#  - The IM server's config.xml and tarnwick.xml, while their account quillon
#    has no password yet (or the fixed one of an older layout), get its
#    password and the port of bin/my.ini.
#  - The service is registered (auto start) when it is not.
# No password stands on a command line.  A step that cannot be done ends the
# script with one line and exit code 1; the checks come first, so nothing is
# changed then, and a server this script stopped is started again with the
# option file it had.  Every file is made private (umask 077); only the
# certificate is widened, as it is no secret.
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
umask 077
here=$(pwd -P)
ini=$here/bin/my.ini
planned=$ini.planned
before=$ini.before
sc=$here/../../../bin/quillon-sc
openssl=${QUILLON_OPENSSL:-openssl}
say() { echo "mysql_installservice: $*" >&2; }

# Whatever ends the script: the planned option file goes; after a failure, a
# server this script stopped starts again with the option file it ran with.
stopped=false
finish() {
    rc=$?
    rm -f "$planned" "$planned.tmp"
    if [ "$rc" -ne 0 ] && $stopped; then
        [ ! -f "$before" ] || mv "$before" "$ini"
        "$sc" start QuillonMysql >/dev/null 2>&1 || say "QuillonMysql does not start again"
    fi
    rm -f "$before"
    exit "$rc"
}
trap finish EXIT

[ -f "$ini" ] || { say "$ini is missing"; exit 1; }
# A [mysqld] option of my.ini (or of the option file $2), spelt with "-" or "_".
spelt() { echo "$1" | sed 's/[-_]/[-_]/g'; }
option() { my_print_defaults --defaults-file="${2:-$ini}" mysqld | sed -n "s/^--$(spelt "$1")=//p" | tail -1; }
datadir=$(option datadir)
[ -n "$datadir" ] || { say "$ini names no datadir"; exit 1; }
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$mariadbd" ] || { say "mariadbd is not installed"; exit 1; }
service_state() { "$sc" query QuillonMysql 2>/dev/null | sed -n 's/^STATE *: [0-9]* \([A-Z_]*\).*/\1/p'; }
state=$(service_state)

# The account of the server, and whether this script may hand folders over.
if [ "$(id -u)" -eq 0 ]; then
    account=quillon-mysql
    admin=true
else
    account=$(id -un)
    admin=false
fi

# The data folder the server meets: a link stands for its target.
data=$datadir
if [ -L "$datadir" ]; then
    data=$(readlink -f -- "$datadir") && [ -d "$data" ] ||
        { say "the data folder $datadir is a symbolic link to no folder"; exit 1; }
fi
# A data folder with something in it stays with its owner unless that is root
# and it holds a MariaDB data directory.
if [ -d "$data" ] && [ -n "$(ls -A "$data")" ]; then
    named=$datadir
    [ "$data" = "$datadir" ] || named="$datadir (a link to $data)"
    owner=$(stat -c %U "$data")
    case $owner in
    "$account") ;;
    root)
        $admin || { say "the data folder $named belongs to root: run this script as root"; exit 1; }
        [ -d "$data/mysql" ] ||
            { say "the data folder $named belongs to root and holds no MariaDB data directory: move it away"; exit 1; }
        ;;
    *)
        say "the data folder $named belongs to the account $owner, not to $account: hand it over" \
            "(chown -R $account $data) or move it away"
        exit 1
        ;;
    esac
fi

cert=$here/bin/server-cert.pem
key=$here/bin/server-key.pem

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

# The accounts are set while the server is stopped: this script stops a
# running one only to apply changed settings.
accounts=false
[ -s root.cnf ] && [ -s quillon.cnf ] || accounts=true
if $accounts; then
    case $state in
    "" | STOPPED) ;;
    RUNNING) $changed || { say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1; } ;;
    *) say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1 ;;
    esac
fi

# The certificate of this installation: the server's name and addresses.
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    host=$(hostname)
    names="DNS:$host,DNS:localhost,IP:127.0.0.1"
    for address in $(hostname -I 2>/dev/null); do
        case $address in *%*) ;; *) names="$names,IP:$address" ;; esac
    done
    rm -f "$key.new" "$cert.new"
    if ! "$openssl" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$host" \
        -addext "subjectAltName=$names" -keyout "$key.new" -out "$cert.new" >"$here/certificate.log" 2>&1; then
        cat "$here/certificate.log" >&2
        rm -f "$key.new" "$cert.new" "$here/certificate.log"
        say "the certificate of this installation could not be made ($openssl)"
        exit 1
    fi
    rm -f "$here/certificate.log"
    chmod 644 "$cert.new"
    mv "$key.new" "$key"
    mv "$cert.new" "$cert"
fi

if $admin && ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --comment "Quillon MariaDB server" "$account" ||
        { say "the account $account could not be made"; exit 1; }
fi
group=$(id -gn "$account")

# What the server's account must own: the data folder, its own folders and the key.
for dir in "$data" "$here/tmp" "$here/run" "$here/files"; do
    [ -d "$dir" ] || mkdir -p "$dir"
    if [ -n "$(find "$dir" \( ! -user "$account" -o ! -group "$group" \) -print -quit)" ]; then
        chown -R "$account:$group" "$dir"
    fi
done
chmod 700 "$data"
chmod 750 "$here/tmp" "$here/run" "$here/files"
[ "$(stat -c %U:%G "$key")" = "$account:$group" ] || chown "$account:$group" "$key"
chmod 600 "$key"
# Folders above that the account cannot pass.
let_pass() {
    dir=$1
    while :; do
        if ! setpriv --reuid="$account" --regid="$group" --init-groups test -x "$dir" 2>/dev/null; then
            setfacl -m "u:$account:x" "$dir" || { say "cannot let the account $account pass $dir"; exit 1; }
            say "the account $account may now pass $dir (search permission)"
        fi
        [ "$dir" = / ] && break
        dir=$(dirname "$dir")
    done
}
if $admin; then
    let_pass "$here/bin"
    case $data in /*) let_pass "$(dirname "$data")" ;; esac
fi

# A running server takes the changes at its restart: it is stopped here and
# started again at the end.
if $changed && [ "$state" = RUNNING ]; then
    QUILLON_SCM_KILL_GRACE_MS=60000 "$sc" stop QuillonMysql >/dev/null || true
    i=0
    while [ "$(service_state)" != STOPPED ]; do
        i=$((i + 1))
        [ $i -le 600 ] || { say "QuillonMysql does not stop"; exit 1; }
        sleep 0.1
    done
    state=STOPPED
    stopped=true
fi
if [ $settings = changed ]; then
    cp -p "$ini" "$before"
    mv "$planned" "$ini"
fi

if [ ! -d "$datadir/mysql" ]; then
    mariadb-install-db --defaults-file="$ini" --user="$account" --auth-root-authentication-method=socket \
        --skip-test-db >"$here/install-db.log" 2>&1 || {
        cat "$here/install-db.log" >&2; say "the data folder $datadir could not be initialised"; exit 1; }
    # The initialisation leaves a file or two of its own.
    chown -R "$account:$group" "$data"
fi

# A password of this installation: 20 letters and digits from the system's random source.
password() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20; }
# The password kept in an option file, or nothing.
kept() { [ -f "$1" ] && sed -n 's/^password=//p' "$1" | tail -1; }
if $accounts; then
    rootpw=$(kept root.cnf) || true
    [ -n "$rootpw" ] || rootpw=$(password)
    quillonpw=$(kept quillon.cnf) || true
    [ -n "$quillonpw" ] || quillonpw=$(password)
    # The server is stopped: a bootstrap run sets the accounts whatever they were.
    # Its log lies in the data folder, which only the server's account reads.
    log=$data/accounts.log
    {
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
    } | "$mariadbd" --defaults-file="$ini" --user="$account" --bootstrap --skip-networking --log-error="$log" \
        >/dev/null 2>&1 || {
        grep -v '\[Note\]' "$log" >&2 2>/dev/null || true; say "the accounts could not be set"; exit 1; }
    rm -f "$log"
    printf '[client]\nuser=root\npassword=%s\n' "$rootpw" >root.cnf.new
    printf '[client]\nuser=quillon\npassword=%s\n' "$quillonpw" >quillon.cnf.new
    mv root.cnf.new root.cnf
    mv quillon.cnf.new quillon.cnf
fi

# Gives the account quillon of the IM server's settings file $1 the password
# of quillon.cnf, which awk reads from that file, and the port of my.ini: every
# <pass> of that account when the accounts were set now, else only an empty
# one or the fixed one of an older layout.  A file that stays the same is not
# written.
follow_password() {
    RESET=$accounts PORT=${port:-3306} awk '
    FNR == NR { if (sub(/^password=/, "")) pw = $0; next }
    {
        rest = $0; out = ""
        while (match(rest, /<(user|pass)>[^<]*<\/(user|pass)>/)) {
            tag = substr(rest, RSTART, RLENGTH)
            out = out substr(rest, 1, RSTART - 1)
            rest = substr(rest, RSTART + RLENGTH)
            inner = substr(tag, 7, length(tag) - 13)
            if (tag ~ /^<user>/)
                user = inner
            else if ((user == "" || user == "quillon") &&
                     (ENVIRON["RESET"] == "true" || inner == "" || inner == "quillon")) {
                tag = "<pass>" pw "</pass>"
                given = 1
            }
            out = out tag
        }
        line[++n] = out rest
    }
    END {
        for (i = 1; i <= n; i++) {
            if (given)
                gsub(/<port>[0-9]*<\/port>/, "<port>" ENVIRON["PORT"] "</port>", line[i])
            print line[i]
        }
    }
    ' "$here/quillon.cnf" "$1" >"$1.new"
    if cmp -s "$1" "$1.new"; then rm -f "$1.new"; else mv "$1.new" "$1"; fi
}
im=$here/../../../QuillonDIDazura
port=$(option port)
for f in "$im/config.xml" "$im/tarnwick.xml"; do
    [ ! -f "$f" ] || follow_password "$f"
done

if [ -z "$state" ]; then
    "$sc" create QuillonMysql "\"$mariadbd\" --defaults-file=\"$ini\"" --plain --start auto \
        --display "Quillon MySQL" --description "The suite's MariaDB server ($ini)"
fi
if $stopped; then
    "$sc" start QuillonMysql >/dev/null || { say "QuillonMysql does not start with the changed settings"; exit 1; }
    stopped=false
fi
