#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a while from the
# tidy seeds, all at once; fails on any finding (crash, sanitizer report,
# timeout, leak).
#   ./scripts/fuzz.sh                 every target for 60 s, in build-fuzz/
#   FUZZ_SECONDS=10 BUILD_DIR=... JOBS=... ./scripts/fuzz.sh
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS="fuzz_topcon fuzz_heidelberg fuzz_bioptigen fuzz_canon fuzz_dicom fuzz_legacymesh fuzz_xmlmesh"

# Only the targets and the seed writer: the rest of the project stays unbuilt.
mkdir -p "$BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAMIVEX_FUZZ=ON -DLAMIVEX_HEADLESS=ON -DLAMIVEX_BENCH=OFF \
  ${CMAKE_ARGS:-} > "$BUILD_DIR/fuzz-configure.log" || { cat "$BUILD_DIR/fuzz-configure.log"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" --target $TARGETS fuzz_seeds

work="$BUILD_DIR/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
"$BUILD_DIR/tests/fuzz/fuzz_seeds" "$work/seeds"

# Runs one target; its log and any finding stay in $work/<target>/.
run() {
  name=$1
  kind=${name#fuzz_}
  mkdir -p "$work/$name/corpus"
  cp "$work/seeds/$kind/"* "$work/$name/corpus/"
  if "$BUILD_DIR/tests/fuzz/$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/$name/" "$work/$name/corpus" \
       > "$work/$name/log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 'stat::number_of_executed_units' "$work/$name/log" || echo ran)"
  else
    echo "fuzz: $name: FINDING"
    tail -n 60 "$work/$name/log"
    return 1
  fi
}

# Every target at once: each runs for its wall-clock seconds.
pids=""
for name in $TARGETS; do
  run "$name" &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
exit $status
