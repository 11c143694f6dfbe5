#!/bin/sh
# Sets up everything on a fresh Debian 12 machine, builds the application
# and starts it (arguments go to the application, e.g. -platform offscreen).
#   ./scripts/run.sh                 release build in build/
#   xvfb-run -a ./scripts/run.sh     on a machine without a display
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS" --target lamivex
exec "$BUILD_DIR/app/lamivex" "$@"
