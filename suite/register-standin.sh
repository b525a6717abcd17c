#!/bin/sh
# Registers quillon-standin as the service NAME of one outside server of the
# suite: an auto-start plain program, stopped with SIGTERM.  The install
# scripts of those services in the install tree call it.
#   quillon-register-standin NAME SETTINGS-FILE|"" DISPLAY-NAME
# The service control manager's registry folder is $QUILLON_SCM_DIR.
set -eu
[ $# -eq 3 ] || { echo "usage: quillon-register-standin NAME SETTINGS-FILE DISPLAY-NAME" >&2; exit 2; }
case $0 in
*/*) bin=${0%/*} bin=${bin:-/} ;;
*) bin=. ;;
esac
bin=$(cd "$bin" && pwd -P)
image="\"$bin/quillon-standin\" $1"
[ -z "$2" ] || image="$image \"$2\""
exec "$bin/quillon-sc" create "$1" "$image" --plain --start auto --display "$3" \
    --description "$3: a stand-in that only listens on the ports of its settings"
