#!/bin/sh
# Dumps the suite's databases into one file: the organisation, the IM store, the
# SMS settings and the message archive, each one the server holds.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
dump='mypath\backupfile.sql'
databases=$(client --batch --skip-column-names -e "SELECT schema_name FROM information_schema.schemata
    WHERE schema_name IN ('orb5', 'quillondb', 'smsdb', 'quillonmsg') ORDER BY FIELD(schema_name, 'orb5', 'quillondb', 'smsdb', 'quillonmsg')")
[ -n "$databases" ]
# One word a database name.
mariadb-dump --protocol=tcp --host="$host" --port="$port" --user="$account" \
    --single-transaction --routines --events --databases $databases >"$dump.part"
mv "$dump.part" "$dump"
