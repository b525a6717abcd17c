#!/bin/sh
# Brings orb5 and quillondb to the tables and routines of this version.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
load orb5
load quillondb
