#!/bin/sh
# Creates the organisation database orb5 and fills it.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
load orb5
