#!/bin/sh
# Private MariaDB server for tests and benchmarks.
#   db/testdb.sh start DIR   install a data folder under DIR, start mariadbd on a free
#                            loopback port and a socket of its own, load the db/ scripts
#   db/testdb.sh halt DIR    stop that server and keep its data (restart starts it again)
#   db/testdb.sh restart DIR stop that server and start it again on the same port and data
#   db/testdb.sh stop DIR    stop it and remove DIR
# After start, DIR holds: port, socket, my.cnf (client option file with the groups
# [client] and [Didazura]), user and password (a TCP account with every privilege).
set -eu
cmd=${1:?usage: testdb.sh start|halt|restart|stop DIR}
dir=${2:?usage: testdb.sh start|halt|restart|stop DIR}
here=$(cd "$(dirname "$0")" && pwd)

free_port() {
    python3 - <<'PY' 2>/dev/null || echo $(( 20000 + $$ % 20000 ))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# Starts mariadbd on $port with the data of $dir and waits until it answers or ends;
# $server is its process id.
run_server() {
    : >"$dir/error.log"
    mariadbd --no-defaults --datadir="$dir/data" --socket="$sock" --port="$port" \
        --bind-address=127.0.0.1 --pid-file="$dir/pid" --tmpdir="$dir/tmp" \
        --log-error="$dir/error.log" --user="$me" \
        --sql-mode=NO_ENGINE_SUBSTITUTION \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --skip-name-resolve --innodb-buffer-pool-size=128M \
        --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
        --max-connections=500 --local-infile=1 --secure-file-priv= >/dev/null 2>&1 &
    server=$!
    i=0
    while ! mariadb --no-defaults -S "$sock" -u root -e 'select 1' >/dev/null 2>&1; do
        kill -0 "$server" 2>/dev/null || break
        i=$((i + 1))
        if [ $i -gt 300 ]; then echo "testdb: server did not start" >&2; cat "$dir/error.log" >&2; exit 1; fi
        sleep 0.1
    done
}

# Whether $pid is still the server of $dir: a process that runs with the pid
# file of $dir (an ended server's id may belong to another process since).
serves_dir() {
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "--pid-file=$piddir/pid"
}

# Ends the server of $dir (SIGTERM, SIGKILL after 10 s); its data stays.
# Only a server that still runs under the pid of its pid file gets a signal.
end_server() {
    [ -f "$dir/pid" ] || return 0
    pid=$(cat "$dir/pid")
    piddir=$(cd "$dir" && pwd -P)
    serves_dir || return 0
    kill "$pid" 2>/dev/null || true
    i=0
    while serves_dir && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    if serves_dir; then kill -9 "$pid" 2>/dev/null || true; fi
}

case "$cmd" in
start)
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        "$0" stop "$dir"
    fi
    rm -rf "$dir"; mkdir -p "$dir/data" "$dir/tmp"
    dir=$(cd "$dir" && pwd -P)
    sock="$dir/mysqld.sock"
    me=$(id -un)
    # Its mode for installers (--rpm) leaves the folder of MariaDB's PAM helper
    # (auth_pam_tool_dir) as the package made it: with --user it would hand
    # that to the account running the tests.
    mariadb-install-db --no-defaults --rpm --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$me" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2; exit 1; }
    # The port is free when chosen but may be taken before the server binds it
    # (other servers start on this machine too): then try another one.
    tries=0
    while :; do
        tries=$((tries + 1))
        port=$(free_port)
        run_server
        kill -0 "$server" 2>/dev/null && break
        if [ $tries -ge 5 ] || ! grep -q "already in use" "$dir/error.log"; then
            echo "testdb: server did not start" >&2; cat "$dir/error.log" >&2; exit 1
        fi
    done
    mariadb --no-defaults -S "$sock" -u root -e "
        CREATE USER IF NOT EXISTS 'quillon'@'127.0.0.1' IDENTIFIED BY 'quillon';
        CREATE USER IF NOT EXISTS 'quillon'@'localhost' IDENTIFIED BY 'quillon';
        GRANT ALL PRIVILEGES ON *.* TO 'quillon'@'127.0.0.1' WITH GRANT OPTION;
        GRANT ALL PRIVILEGES ON *.* TO 'quillon'@'localhost' WITH GRANT OPTION;"
    echo "$port" >"$dir/port"; echo "$sock" >"$dir/socket"
    echo quillon >"$dir/user"; echo quillon >"$dir/password"
    cat >"$dir/my.cnf" <<CNF
[client]
host=127.0.0.1
port=$port
user=quillon
password=quillon
default-character-set=utf8mb4
[Didazura]
default-character-set=utf8mb4
CNF
    "$here/load.sh" --defaults-file="$dir/my.cnf" >"$dir/load.log" 2>&1 || { cat "$dir/load.log" >&2; exit 1; }
    echo "testdb: 127.0.0.1:$port ($dir)"
    ;;
halt)
    end_server
    ;;
restart)
    dir=$(cd "$dir" && pwd -P)
    sock="$dir/mysqld.sock"
    me=$(id -un)
    port=$(cat "$dir/port")
    end_server
    run_server
    kill -0 "$server" 2>/dev/null || { echo "testdb: server did not start again" >&2; cat "$dir/error.log" >&2; exit 1; }
    ;;
stop)
    end_server
    rm -rf "$dir"
    ;;
*) echo "usage: testdb.sh start|halt|restart|stop DIR" >&2; exit 2 ;;
esac
