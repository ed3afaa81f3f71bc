#!/usr/bin/env bash
# The sanitiser stage of the tests: builds the C++ tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, with the libFuzzer harnesses) in a second build folder,
# runs its CTest suites, then runs every fuzz harness for a bounded time. Writes two JUnit
# reports into the folder given as the first argument:
#   ctest-sanitizers.xml  one case per CTest test of the sanitiser build
#   fuzz.xml              one case per harness: passed when its run found no crash
#
#   scripts/sanitizers.sh <report-dir>
#
# Environment: KZ_SAN_BUILD (build folder, default build-asan beside build), KZ_FUZZ_SECONDS
# (per harness, default 12), KZ_FUZZ_ONLY=1 / KZ_SAN_ONLY=1 to run one half.
set -uo pipefail
source "$(dirname "$0")/common.sh"

reports="${1:?usage: scripts/sanitizers.sh <report-dir>}"
mkdir -p "$reports"
san_build="${KZ_SAN_BUILD:-$KZ_ROOT/build-asan}"
fuzz_seconds="${KZ_FUZZ_SECONDS:-12}"

# Sanitiser reports: UB aborts (the build already makes it fatal), leaks fail a test unless
# they are in a system library listed in cmake/lsan.supp.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$KZ_ROOT/cmake/lsan.supp:print_suppressions=0"

build_tree() {
  kz_log "sanitiser build in $san_build"
  nice cmake -S "$KZ_ROOT" -B "$san_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKZ_FUZZ=ON >/dev/null &&
    nice cmake --build "$san_build" -j 2
}

run_ctest() {
  echo "== CTest (AddressSanitizer + UndefinedBehaviorSanitizer) =="
  ctest --test-dir "$san_build" --output-on-failure --timeout 600 \
    --output-junit "$reports/ctest-sanitizers.xml"
  echo "sanitizer ctest exit: $?"
}

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

# Each harness runs from its seeds (fuzz/corpus/<name>, never written to) into a working corpus
# kept in the build folder, so later runs start from what earlier ones found.
run_fuzzers() {
  echo "== Fuzz harnesses (${fuzz_seconds}s each) =="
  local logs="$reports/fuzz" cases="" name bin work start took rc failures=0 count=0
  mkdir -p "$logs"
  for seeds in "$KZ_ROOT"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    bin="$san_build/fuzz/$name"
    work="$san_build/fuzz-work/$name"
    mkdir -p "$work"
    start=$(date +%s)
    if [ -x "$bin" ]; then
      (cd "$logs" && nice "$bin" -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=3072 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$logs/$name-" "$work" "$seeds" \
        >"$logs/$name.log" 2>&1)
      rc=$?
    else
      echo "$bin was not built" >"$logs/$name.log"
      rc=1
    fi
    took=$(($(date +%s) - start))
    count=$((count + 1))
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$')
    if [ "$rc" -eq 0 ]; then
      echo "fuzz $name: passed (${runs:-?} inputs in ${took}s)"
      cases+="  <testcase classname=\"fuzz\" name=\"$name\" time=\"$took\"/>"$'\n'
    else
      failures=$((failures + 1))
      echo "fuzz $name: FAILED (exit $rc); log $logs/$name.log"
      tail -n 40 "$logs/$name.log"
      cases+="  <testcase classname=\"fuzz\" name=\"$name\" time=\"$took\"><failure message=\"exit $rc\">"
      cases+="$(tail -n 40 "$logs/$name.log" | xml_escape)</failure></testcase>"$'\n'
    fi
  done
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"fuzz\" tests=\"$count\" failures=\"$failures\">"
    printf '%s' "$cases"
    echo '</testsuite>'
  } >"$reports/fuzz.xml"
}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is missing: the sanitiser and fuzz stage cannot run" >&2
  exit 1
fi
stage_start=$(date +%s)
if ! build_tree; then
  echo "sanitiser build failed" >&2
  exit 1
fi
kz_log "sanitiser build: $(($(date +%s) - stage_start))s"
[ "${KZ_FUZZ_ONLY:-0}" = 1 ] || run_ctest
[ "${KZ_SAN_ONLY:-0}" = 1 ] || run_fuzzers
kz_log "sanitiser stage: $(($(date +%s) - stage_start))s"
