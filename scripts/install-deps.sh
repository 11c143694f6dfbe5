#!/bin/sh
# Installs the build and test dependencies from Debian 12's packages.
# Idempotent: returns at once when every package is already present.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
libgtest-dev libgmock-dev libbenchmark-dev
libinsighttoolkit5-dev libvtk9-dev
qtbase5-dev libqt5svg5 libqt5svg5-dev
libdcmtk-dev
libboost-dev libboost-graph-dev
libjsoncpp-dev libtinyxml2-dev zlib1g-dev liblz4-dev lz4
xvfb xauth fonts-dejavu-core openbox xdotool imagemagick x11-utils
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
