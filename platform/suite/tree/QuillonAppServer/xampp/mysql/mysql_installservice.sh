#!/bin/sh
# Installs the suite's MariaDB server as the service QuillonMysql, running
# "mariadbd --defaults-file=" bin/my.ini of this folder.  Run in this folder.
# Running it again is harmless: each step is done only when it is missing.
#  - The server runs as an unprivileged account: the system account
#    quillon-mysql (made when missing) when this script runs as root, otherwise
#    the account that runs it.  That account owns the data folder and the
#    server's folders tmp/, run/ (its socket) and files/; a data folder that
#    belongs to root (an earlier installation ran the server as root) is handed
#    over to it with everything in it, one that belongs to any other account is
#    refused.  A folder above this one that the account cannot pass gets search
#    permission for that account alone (an access-control entry).
#  - bin/my.ini runs the server so: user, tmpdir, socket, secure-file-priv
#    (files/, the only folder SELECT ... INTO OUTFILE and LOAD DATA may use),
#    local-infile=0, and TLS with a certificate made for this installation
#    (bin/server-cert.pem, its key bin/server-key.pem of mode 0600).  A running
#    server whose option file or folders this changes is restarted.
#  - An empty data folder (datadir of bin/my.ini) is initialised.
#  - The accounts root (from every host, every privilege) and quillon (from
#    this machine, every privilege) get passwords made for this installation,
#    kept in root.cnf and quillon.cnf in this folder (mode 0600, client option
#    files: mariadb --defaults-extra-file=root.cnf).  When either file is
#    missing, the passwords are set again while the server is stopped.
#  - The IM server's config.xml and tarnwick.xml, while their account quillon
#    has no password yet (or the fixed one of an older layout), get its
#    password and the port of bin/my.ini.
#  - The service is registered (auto start) when it is not.
# A step that cannot be done ends the script with one line and exit code 1;
# the checks come first, so nothing is changed then.  Every file is made
# private (umask 077); only the certificate is widened, as it is no secret.
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
umask 077
here=$(pwd -P)
ini=$here/bin/my.ini
sc=$here/../../../bin/quillon-sc
openssl=${QUILLON_OPENSSL:-openssl}
say() { echo "mysql_installservice: $*" >&2; }

[ -f "$ini" ] || { say "$ini is missing"; exit 1; }
# A [mysqld] option of my.ini, spelt with "-" or "_".
spelt() { echo "$1" | sed 's/[-_]/[-_]/g'; }
option() { my_print_defaults --defaults-file="$ini" mysqld | sed -n "s/^--$(spelt "$1")=//p" | tail -1; }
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

# A data folder with something in it stays with its owner unless that is root.
if [ -d "$datadir" ] && [ -n "$(ls -A "$datadir")" ]; then
    owner=$(stat -c %U "$datadir")
    case $owner in
    "$account") ;;
    root) $admin || { say "the data folder $datadir belongs to root: run this script as root"; exit 1; } ;;
    *)
        say "the data folder $datadir belongs to the account $owner, not to $account: hand it over" \
            "(chown -R $account $datadir) or move it away"
        exit 1
        ;;
    esac
fi

# The certificate of this installation: the server's name and addresses.
cert=$here/bin/server-cert.pem
key=$here/bin/server-key.pem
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
changed=false
for dir in "$datadir" "$here/tmp" "$here/run" "$here/files"; do
    [ -d "$dir" ] || { mkdir -p "$dir" && changed=true; }
    if [ -n "$(find "$dir" \( ! -user "$account" -o ! -group "$group" \) -print -quit)" ]; then
        chown -R "$account:$group" "$dir"
        changed=true
    fi
done
chmod 700 "$datadir"
chmod 750 "$here/tmp" "$here/run" "$here/files"
if [ "$(stat -c %U:%G "$key")" != "$account:$group" ]; then
    chown "$account:$group" "$key"
    changed=true
fi
chmod 600 "$key"
# Folders above that the account cannot pass.
if $admin; then
    dir=$here/bin
    while :; do
        if ! setpriv --reuid="$account" --regid="$group" --init-groups test -x "$dir" 2>/dev/null; then
            setfacl -m "u:$account:x" "$dir" || { say "cannot let the account $account pass $dir"; exit 1; }
            say "the account $account may now pass $dir (search permission)"
        fi
        [ "$dir" = / ] && break
        dir=$(dirname "$dir")
    done
fi

# Sets [mysqld] KEY=VALUE in my.ini: the key's line is replaced, or one is added.
set_option() {
    [ "$(option "$1")" = "$2" ] && return 0
    if grep -q "^$(spelt "$1") *=" "$ini"; then
        sed -i "s|^$(spelt "$1") *=.*|$1=$2|" "$ini"
    else
        sed -i "/^\[mysqld\]/a $1=$2" "$ini"
    fi
    changed=true
}
set_option user "$account"
set_option tmpdir "$here/tmp"
set_option socket "$here/run/mysql.sock"
set_option secure-file-priv "$here/files"
set_option local-infile 0
set_option ssl-ca "$cert"
set_option ssl-cert "$cert"
set_option ssl-key "$key"

# A running server takes the changes at its restart: it is stopped here and
# started again at the end.
restart=false
if $changed && [ "$state" = RUNNING ]; then
    QUILLON_SCM_KILL_GRACE_MS=60000 "$sc" stop QuillonMysql >/dev/null || true
    i=0
    while [ "$(service_state)" != STOPPED ]; do
        i=$((i + 1))
        [ $i -le 600 ] || { say "QuillonMysql does not stop"; exit 1; }
        sleep 0.1
    done
    state=STOPPED
    restart=true
fi

if [ ! -d "$datadir/mysql" ]; then
    mariadb-install-db --defaults-file="$ini" --user="$account" --auth-root-authentication-method=socket \
        --skip-test-db >"$here/install-db.log" 2>&1 || {
        cat "$here/install-db.log" >&2; say "the data folder $datadir could not be initialised"; exit 1; }
    # The initialisation leaves a file or two of its own.
    chown -R "$account:$group" "$datadir"
fi

# A password of this installation: 20 letters and digits from the system's random source.
password() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20; }
# The password kept in an option file, or nothing.
kept() { [ -f "$1" ] && sed -n 's/^password=//p' "$1" | tail -1; }
if [ ! -s root.cnf ] || [ ! -s quillon.cnf ]; then
    case $state in
    "" | STOPPED) ;;
    *) say "the service QuillonMysql runs: stop it before the accounts can be set"; exit 1 ;;
    esac
    rootpw=$(kept root.cnf) || true
    [ -n "$rootpw" ] || rootpw=$(password)
    quillonpw=$(kept quillon.cnf) || true
    [ -n "$quillonpw" ] || quillonpw=$(password)
    # The server is stopped: a bootstrap run sets the accounts whatever they were.
    # Its log lies in the data folder, which only the server's account reads.
    log=$datadir/accounts.log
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
        grep -v '\[Note\]' "$log" >&2; say "the accounts could not be set"; exit 1; }
    rm -f "$log"
    printf '[client]\nuser=root\npassword=%s\n' "$rootpw" >root.cnf.new
    printf '[client]\nuser=quillon\npassword=%s\n' "$quillonpw" >quillon.cnf.new
    mv root.cnf.new root.cnf
    mv quillon.cnf.new quillon.cnf
fi

im=$here/../../../QuillonDIDazura
port=$(option port)
quillonpw=$(kept quillon.cnf)
for f in "$im/config.xml" "$im/tarnwick.xml"; do
    [ -f "$f" ] && grep -q '<pass>\(quillon\)\{0,1\}</pass>' "$f" || continue
    sed -e "s|<pass>\(quillon\)\{0,1\}</pass>|<pass>$quillonpw</pass>|g" -e "s|<port>[0-9]*</port>|<port>${port:-3306}</port>|g" \
        "$f" >"$f.new" && mv "$f.new" "$f"
done

if [ -z "$state" ]; then
    "$sc" create QuillonMysql "\"$mariadbd\" --defaults-file=\"$ini\"" --plain --start auto \
        --display "Quillon MySQL" --description "The suite's MariaDB server ($ini)"
fi
if $restart; then
    "$sc" start QuillonMysql >/dev/null || { say "QuillonMysql does not start again"; exit 1; }
fi
