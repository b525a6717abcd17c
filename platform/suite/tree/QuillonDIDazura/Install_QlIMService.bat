#!/bin/sh
# Installs the service host qlimservice in this folder as the service
# QuillonDIDazura; it keeps the IM server didazura running.  qlimservice prints
# nothing when it succeeds and the reason when it fails.
out=$(./qlimservice -install)
[ -z "$out" ] || { echo "$out" >&2; exit 1; }
