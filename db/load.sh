#!/bin/sh
# Loads the creation scripts of the suite's databases into a MariaDB server.
#   db/load.sh [--suffix S] [mariadb client options...]
# Each db/<name>.sql is loaded into the database <name>S (created when missing).
# The scripts never name their own database, so a suffix gives a private copy.
# One client loads them all (the tests load them often); an error ends it and
# names the script and its line.
set -eu
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
suffix=
if [ "${1:-}" = "--suffix" ]; then suffix=$2; shift 2; fi
case $here in
*';'* | *'\'*)
    # The client's source command ends a file's name at ";" (and reads "\"
    # as its own commands): a client a script reads it.
    for f in "$here"/*.sql; do
        [ -e "$f" ] || continue
        name=${f##*/}
        db=${name%.sql}$suffix
        mariadb "$@" -e "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
        mariadb "$@" --show-warnings "$db" <"$f"
    done
    exit 0
    ;;
esac
for f in "$here"/*.sql; do
    [ -e "$f" ] || continue
    name=${f##*/}
    db=${name%.sql}$suffix
    # (A database that is there already is no news: its note is not shown.)
    printf '%s\n' "SET @load_notes = @@sql_notes, sql_notes = 0;" \
        "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;" \
        "SET sql_notes = @load_notes;" "USE \`$db\`;" "source $f"
done | mariadb "$@" --show-warnings --abort-source-on-error
