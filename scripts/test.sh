#!/usr/bin/env bash
# Sets up, builds and runs every test: GoogleTest, pytest and the Windows backend under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
log=build/dev/ctest-output.log
.venv/bin/ctest --test-dir build/dev --output-on-failure -j "$(nproc)" 2>&1 | tee "$log" ||
  status=${PIPESTATUS[0]}
# ctest shows a passing test's output only on failure: repeat the Windows backend's summary.
if [ -f build/dev/win32/wine_test.log ]; then
  echo "Windows backend under wine:"
  grep -E '^\[(==========|  PASSED  |  SKIPPED |  FAILED  )\]' build/dev/win32/wine_test.log |
    grep -v -E ' ms\)$' | sed 's/^/  /' || true
fi
# The run ends with ctest's own closing line.
grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true
exit "$status"
