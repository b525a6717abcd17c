#!/bin/sh
# Creates the IM database quillondb and the message archive database quillonmsg.
set -eu
host='mysql_ip'
port='mysql_port'
account='mysql_user'
secret='mysql_psw'
. ../ConfigModel/dbscript_lib.sh
load quillondb
load quillonmsg
