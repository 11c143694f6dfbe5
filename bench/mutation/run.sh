#!/bin/sh
# Mutation run of one file kind through IOCT::Open (mutate_open, with seed
# files) or the study store's readers (mutate_periphery, with a kind),
# resumed after each crash:
#   [FIRST=i] bench/mutation/run.sh <mutate_open> <out-folder> <end> <timeout-s> <seed-file>...
#   [FIRST=i] bench/mutation/run.sh <mutate_periphery> <out-folder> <end> <timeout-s> <kind>
# runs the files FIRST (default 0) to end - 1.
# Prints the driver's summary lines and every sanitizer report, hang or wrong
# file; a file that crashed or hung is kept as <out-folder>/crash-<i>.<ext>.
set -u
tool=$1 out=$2 count=$3 timeout=$4
shift 4
mkdir -p "$out"
first=${FIRST:-0}
stops=0
while [ "$first" -lt "$count" ]; do
  "$tool" run "$out" "$first" $((count - first)) "$timeout" "$@" > "$out/log" 2>&1
  grep -E "mutate_(open|periphery):|ERROR: AddressSanitizer|runtime error|SUMMARY|LeakSanitizer" "$out/log"
  grep -q -E "mutate_(open|periphery): .*files" "$out/log" && break
  # No summary: the file in 'at' crashed or hung the driver.
  at=$(cat "$out/at")
  stops=$((stops + 1))
  for f in "$out"/m.*; do
    case $f in *.raw|*.img) ;; *) [ -f "$f" ] && cp "$f" "$out/crash-$at.${f#"$out"/m.}" ;; esac
  done
  cp "$out/log" "$out/crash-$at.log"
  echo "run.sh: file $at stopped the driver"
  first=$((at + 1))
done
echo "run.sh: $count files, $stops crashes or hangs"
