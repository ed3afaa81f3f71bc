#!/usr/bin/env bash
# Longer fuzzing than the tests do: every harness for the given seconds (default 300), from the
# seeds in fuzz/corpus plus what earlier runs kept in the sanitiser build folder. Prints each
# harness's inputs run and per-second rate; crashes are left as <report-dir>/fuzz/<name>-crash-*.
#
#   bench/fuzz/run.sh [seconds] [report-dir]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds="${1:-300}"
reports="${2:-$root/build-asan/fuzz-bench}"
KZ_FUZZ_ONLY=1 KZ_FUZZ_SECONDS="$seconds" "$root/scripts/sanitizers.sh" "$reports"
for log in "$reports"/fuzz/*.log; do
  name=$(basename "$log" .log)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  rate=$(( ${runs:-0} / seconds ))
  printf '%-24s %10s inputs  %8s inputs/s\n' "$name" "${runs:-?}" "$rate"
done
grep -c '<failure' "$reports/fuzz.xml" | xargs -I{} echo "harnesses with a crash: {}"
