#!/bin/sh
# Sets up everything on a fresh Debian 12 machine, builds, and runs the tests.
#   ./scripts/test.sh            release build in build/, all tests
#   BUILD_DIR=... CMAKE_ARGS=... ./scripts/test.sh   another build
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
