#!/bin/sh
# Brings the message archive and SMS databases to this version.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
load quillonmsg
load smsdb
