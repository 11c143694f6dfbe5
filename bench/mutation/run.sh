#!/bin/sh
# Mutation run of one file kind through IOCT::Open (mutate_open, with seed
# files) or the study store's readers (mutate_periphery, with a kind),
# resumed after each crash:
#   [FIRST=i] bench/mutation/run.sh <mutate_open> <out-folder> <end> <timeout-s> <seed-file>...
#   [FIRST=i] bench/mutation/run.sh <mutate_periphery> <out-folder> <end> <timeout-s> <kind>
# runs the files FIRST (default 0) to end - 1.
# Prints the driver's summary lines and every sanitizer report, hang or wrong
# file; a file that crashed or hung is kept as <out-folder>/crash-<i>.<ext>
# with its log and sanitizer report. The drivers send the readers' messages
# nowhere, so the sanitizers write their reports to <out-folder>/sanitizer.*;
# a report after the summary (a leak, found at exit) is kept as
# <out-folder>/report-<first>.log, naming no one file.
set -u
tool=$1 out=$2 count=$3 timeout=$4
shift 4
mkdir -p "$out"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$out/sanitizer"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$out/sanitizer:print_stacktrace=1"
first=${FIRST:-0}
stops=0 reports=0
while [ "$first" -lt "$count" ]; do
  rm -f "$out"/sanitizer.*
  "$tool" run "$out" "$first" $((count - first)) "$timeout" "$@" > "$out/log" 2>&1
  grep -E "mutate_(open|periphery):|ERROR: AddressSanitizer|runtime error|SUMMARY|LeakSanitizer" "$out/log"
  report=""
  for f in "$out"/sanitizer.*; do [ -f "$f" ] && report=yes; done
  if [ -n "$report" ]; then
    reports=$((reports + 1))
    grep -h -E "ERROR: |runtime error|SUMMARY" "$out"/sanitizer.*
  fi
  if grep -q -E "mutate_(open|periphery): .*files" "$out/log"; then
    if [ -n "$report" ]; then
      cat "$out"/sanitizer.* > "$out/report-$first.log"
      echo "run.sh: a sanitizer report after files $first to $((count - 1)), kept as $out/report-$first.log"
    fi
    break
  fi
  # No summary: the file in 'at' crashed or hung the driver.
  at=$(cat "$out/at")
  stops=$((stops + 1))
  for f in "$out"/m.*; do
    case $f in *.raw|*.img) ;; *) [ -f "$f" ] && cp "$f" "$out/crash-$at.${f#"$out"/m.}" ;; esac
  done
  cp "$out/log" "$out/crash-$at.log"
  [ -n "$report" ] && cat "$out"/sanitizer.* >> "$out/crash-$at.log"
  echo "run.sh: file $at stopped the driver"
  first=$((at + 1))
done
rm -f "$out"/sanitizer.*
echo "run.sh: $count files, $stops crashes or hangs, $reports sanitizer reports"
