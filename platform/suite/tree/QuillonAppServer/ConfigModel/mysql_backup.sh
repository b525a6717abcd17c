#!/bin/sh
# Dumps the suite's databases into one file.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
dump='mypath\backupfile.sql'
mariadb-dump --protocol=tcp --host="$host" --port="$port" --user="$account" \
    --single-transaction --routines --events --databases orb5 quillondb smsdb >"$dump.part"
mv "$dump.part" "$dump"
