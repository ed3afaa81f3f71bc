#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every suite: CTest (host and
# services), Vitest (UI logic and components) and the browser end-to-end suites.
# Ends with one line "N passed, N failed" over all of them.
set -uo pipefail
source "$(dirname "$0")/common.sh"
set -e
kz_install_packages "${KZ_TEST_PACKAGES[@]}"
kz_setup
set +e

results="$KZ_BUILD/test-results"
rm -rf "$results" && mkdir -p "$results"

# Window tests need an X display; give every suite one virtual display if there is none.
run_with_display() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s '-screen 0 1920x1080x24' "$@"
  else
    "$@"
  fi
}

echo "== CTest =="
run_with_display ctest --test-dir "$KZ_BUILD" --output-on-failure --timeout 300 \
  --output-junit "$results/ctest.xml"
echo "ctest exit: $?"

cd "$KZ_ROOT/ui"
echo "== Vitest =="
npx vitest run --reporter=default --reporter=junit --outputFile.junit="$results/vitest.xml"
echo "vitest exit: $?"

echo "== End to end =="
run_with_display npx vitest run --config vitest.e2e.config.ts --passWithNoTests \
  --reporter=default --reporter=junit --outputFile.junit="$results/e2e.xml"
echo "e2e exit: $?"
cd "$KZ_ROOT"

echo "== Fault soak =="
KZ_BUILD="$KZ_BUILD" node "$KZ_ROOT/bench/soak/soak.mjs" --short --junit "$results/soak.xml"
echo "soak exit: $?"

# The C++ suites again under AddressSanitizer + UndefinedBehaviorSanitizer, and each fuzz harness.
"$KZ_ROOT/scripts/sanitizers.sh" "$results"
echo "sanitizers exit: $?"

node "$KZ_ROOT/scripts/junit-sum.mjs" "$results/ctest.xml" "$results/vitest.xml" "$results/e2e.xml" \
  "$results/soak.xml" "$results/ctest-sanitizers.xml" "$results/fuzz.xml"
