# Shared by the database scripts the console writes into dbscript/ and runs
# there. The script that sources this file sets host, port, account and secret.
# The creation scripts are the ones ./run.sh and the tests load: share/db of
# the install root.
sqldir=$(cd ../.. && pwd)/share/db
export MYSQL_PWD="$secret"
client() {
    mariadb --protocol=tcp --host="$host" --port="$port" --user="$account" "$@"
}
# load NAME: creates the database NAME when missing and runs NAME.sql in it
# (each script creates only what is missing, so it may run again).
load() {
    client -e "CREATE DATABASE IF NOT EXISTS \`$1\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
    client --show-warnings "$1" <"$sqldir/$1.sql"
}
