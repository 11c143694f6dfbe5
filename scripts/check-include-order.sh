#!/bin/sh
# Checks that no folder includes a folder above it: the folders in their
# order from the bottom (octlib) to the top (app); a file may include its own
# folder's headers and those of the folders below it, nothing else of ours.
# Usage: scripts/check-include-order.sh [repository root]; prints every
# include that breaks the order and exits 1 when there is one.
set -eu
cd "${1:-$(dirname "$0")/..}"
order="octlib layercost graphsearch layerseg studydata workflow viewer resources app"
existing=""
for folder in $order; do
  [ -d "$folder" ] && existing="$existing $folder"
done
# file:line:#include "folder/..., then judged against the folder's place.
grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' $existing |
  awk -v order="$order" '
    BEGIN { n = split(order, names, " "); for (i = 1; i <= n; ++i) rank[names[i]] = i }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      split(file, path, "/"); own = path[1]
      included = $0; sub(/^[^"]*"/, "", included); sub(/\/.*/, "", included)
      if (!(included in rank) || rank[included] > rank[own]) {
        printf "%s:%s includes %s/, which is not below %s/\n", file, line, included, own
        bad = 1
      }
    }
    END { exit bad }'
