#!/bin/sh
# Runs a test program in a network namespace of its own, so that what it
# starts may listen on fixed ports (the file servers' admin ports, which the
# console always writes) beside another test or an installed suite of this
# machine, and reaches no server of the machine over the network:
#   tools/in-own-network.sh PROGRAM [ARGUMENT...]
# The namespace has the loopback and one interface of its own with an address
# of the documentation range (192.0.2.10/24), as a machine on one network has.
# Where no namespace can be made (not root), the program runs as it is.  The
# program's exit code is the script's.
set -u
unshare --net true 2>/dev/null || exec "$@"
exec unshare --net sh -c 'ip link set lo up &&
    ip link add quillon0 type veth peer name quillon1 &&
    ip addr add 192.0.2.10/24 dev quillon0 &&
    ip link set quillon0 up && ip link set quillon1 up || exit 1
    exec "$@"' sh "$@"
