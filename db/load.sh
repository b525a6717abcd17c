#!/bin/sh
# Loads the creation scripts of the suite's databases into a MariaDB server.
#   db/load.sh [--suffix S] [mariadb client options...]
# Each db/<name>.sql is loaded into the database <name>S (created when missing).
# The scripts never name their own database, so a suffix gives a private copy.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
suffix=
if [ "${1:-}" = "--suffix" ]; then suffix=$2; shift 2; fi
for f in "$here"/*.sql; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .sql)
    db="$name$suffix"
    mariadb "$@" -e "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
    mariadb "$@" --show-warnings "$db" <"$f"
done
