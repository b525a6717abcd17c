#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the run command need;
# `tools/deps.sh fuzz` also those of the fuzzing build (clang with libFuzzer and
# the sanitizers' runtime, llvm-symbolizer for readable reports).
# Only missing packages are installed; nothing happens when all are present.
set -eu
fuzz_pkgs="clang libclang-rt-14-dev llvm"
pkgs="build-essential cmake pkg-config python3 procps iproute2
libexpat1-dev libpth-dev libmariadb-dev mariadb-server mariadb-client
libgtest-dev libgmock-dev googletest libbenchmark-dev
zlib1g-dev libssl-dev libxml2-dev libzip-dev
qt6-base-dev qt6-webengine-dev
xvfb xdotool fonts-wqy-zenhei fontconfig
dbus at-spi2-core python3-pyatspi
acl openssl"
[ "${1:-}" = fuzz ] && pkgs="$pkgs $fuzz_pkgs"
missing=
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
# The package may start a system server; the suite runs its own servers.
