#!/bin/sh
# Runs one test program in a temporary folder of its own and removes the folder
# when it ends:
#   tools/in-test-folder.sh PROGRAM [ARGUMENT...]
# TMPDIR and XDG_RUNTIME_DIR (the console's sockets and lock files) name the
# folder, QUILLON_SCM_DIR (the service registry and its event log) and HOME (the
# console's desktop note, settings of Qt) folders in it, so that whatever the test or a program it starts writes without a folder
# of its own stays there, and nothing lands in /tmp or /var.  A test may still
# set any of them itself.  The name is short: sockets are made below it.  The
# program's exit code is the script's.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/qt.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir "$dir/home" || exit 1
TMPDIR=$dir XDG_RUNTIME_DIR=$dir QUILLON_SCM_DIR=$dir/scm HOME=$dir/home "$@"
