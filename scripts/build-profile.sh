#!/usr/bin/env bash
# The cost of a build, from its folder's .ninja_log: the core-seconds of every step, the wall
# time of the last ninja run and the 20 slowest steps. Only outputs the build still makes
# count: the log keeps the steps of units that a change of batches or sources took away.
#   scripts/build-profile.sh [build folder]     (default build/test)
set -euo pipefail
folder="${1:-build/test}"
log="$folder/.ninja_log"
[ -f "$log" ] || { echo "build-profile: no $log (build first)" >&2; exit 1; }
outputs=$(mktemp)
trap 'rm -f "$outputs"' EXIT
ninja -C "$folder" -t targets all | sed 's/: [^:]*$//' > "$outputs"
# Each line: start and end in ms since its ninja run began, mtime, output, hash. A run's lines
# come in order of ending, so an end earlier than the line before starts a new run; for each
# output the last line counts.
awk -F'\t' '
  FNR == NR { made[$0] = 1; next }
  /^#/ { next }
  {
    if (FNR > 1 && $2 + 0 < last_end) run_wall = 0
    last_end = $2 + 0
    if (last_end > run_wall) run_wall = last_end
    if ($4 in made) cost[$4] = $2 - $1
  }
  END {
    total = 0; n = 0
    for (out in cost) { total += cost[out]; n++ }
    printf "steps: %d, %.0f core-seconds (%.1f min on 2 cores), last run wall %.0f s\n",
      n, total / 1000, total / 1000 / 120, run_wall / 1000
    for (out in cost) printf "%8.1f s  %s\n", cost[out] / 1000, out | "sort -rn | head -n 20"
  }' "$outputs" "$log"
