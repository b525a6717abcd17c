#!/bin/sh
# Installs the suite's MariaDB server as the service QuillonMysql, running
# "mariadbd --defaults-file=" bin/my.ini of this folder.  Run in this folder.
# Running it again is harmless: each step is done only when it is missing.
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
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
here=$(pwd -P)
ini=$here/bin/my.ini
sc=$here/../../../bin/quillon-sc
say() { echo "mysql_installservice: $*" >&2; }

[ -f "$ini" ] || { say "$ini is missing"; exit 1; }
option() { my_print_defaults --defaults-file="$ini" mysqld | sed -n "s/^--$1=//p" | tail -1; }
datadir=$(option datadir)
[ -n "$datadir" ] || { say "$ini names no datadir"; exit 1; }
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$mariadbd" ] || { say "mariadbd is not installed"; exit 1; }
state=$("$sc" query QuillonMysql 2>/dev/null | sed -n 's/^STATE *: [0-9]* \([A-Z_]*\).*/\1/p')

if [ ! -d "$datadir/mysql" ]; then
    mkdir -p "$datadir"
    mariadb-install-db --defaults-file="$ini" --user="$(id -un)" --auth-root-authentication-method=socket \
        --skip-test-db >"$here/install-db.log" 2>&1 || {
        cat "$here/install-db.log" >&2; say "the data folder $datadir could not be initialised"; exit 1; }
fi
mkdir -p "$(option tmpdir)" 2>/dev/null || true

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
    {
        echo "FLUSH PRIVILEGES;"
        for account in "'root'@'localhost'" "'root'@'%'"; do
            echo "CREATE USER IF NOT EXISTS $account IDENTIFIED BY '$rootpw';"
            echo "GRANT ALL PRIVILEGES ON *.* TO $account WITH GRANT OPTION;"
        done
        echo "ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('$rootpw');"
        echo "ALTER USER 'root'@'%' IDENTIFIED BY '$rootpw';"
        for account in "'quillon'@'127.0.0.1'" "'quillon'@'localhost'"; do
            echo "CREATE USER IF NOT EXISTS $account IDENTIFIED BY '$quillonpw';"
            echo "ALTER USER $account IDENTIFIED BY '$quillonpw';"
            echo "GRANT ALL PRIVILEGES ON *.* TO $account WITH GRANT OPTION;"
        done
    } | "$mariadbd" --defaults-file="$ini" --user="$(id -un)" --bootstrap --skip-networking --log-error="$here/accounts.log" \
        >/dev/null 2>&1 || {
        grep -v '\[Note\]' "$here/accounts.log" >&2; say "the accounts could not be set"; exit 1; }
    rm -f "$here/accounts.log"
    (
        umask 077
        printf '[client]\nuser=root\npassword=%s\n' "$rootpw" >root.cnf.new
        printf '[client]\nuser=quillon\npassword=%s\n' "$quillonpw" >quillon.cnf.new
    )
    mv root.cnf.new root.cnf
    mv quillon.cnf.new quillon.cnf
fi

im=$here/../../../QuillonDIDazura
port=$(option port)
quillonpw=$(kept quillon.cnf)
for f in "$im/config.xml" "$im/tarnwick.xml"; do
    [ -f "$f" ] && grep -q '<pass>\(quillon\)\{0,1\}</pass>' "$f" || continue
    sed -e "s|<pass>\(quillon\)\{0,1\}</pass>|<pass>$quillonpw</pass>|g" -e "s|<port>[0-9]*</port>|<port>${port:-3306}</port>|g" \
        "$f" >"$f.new" && chmod 600 "$f.new" && mv "$f.new" "$f"
done

if [ -z "$state" ]; then
    "$sc" create QuillonMysql "\"$mariadbd\" --defaults-file=\"$ini\"" --plain --start auto \
        --display "Quillon MySQL" --description "The suite's MariaDB server ($ini)"
fi
