#!/bin/sh
# Loads a dump of the suite's databases back.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
dump='mypath\backupfile.sql'
client <"$dump"
