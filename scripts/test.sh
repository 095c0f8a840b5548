#!/usr/bin/env bash
# Sets up, builds and runs every test: GoogleTest, pytest and the Windows backend under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/setup_windows.sh
bash scripts/build.sh
status=0
log=build/dev/ctest-output.log
.venv/bin/ctest --test-dir build/dev --output-on-failure -j "${PELLIX_JOBS:-$(nproc)}" 2>&1 | tee "$log" ||
  status=${PIPESTATUS[0]}
# ctest shows a passing test's output only on failure: repeat pytest's closing line from its
# record in ctest's log, and the Windows backend's summary.
last=build/dev/Testing/Temporary/LastTest.log
if [ -f "$last" ]; then
  linux=$(awk '/^[0-9]+\/[0-9]+ Testing: pytest$/ { on = 1 } on && /^<end of output>$/ { exit } on' "$last" |
    grep -E '(passed|failed|error|skipped|deselected|no tests ran)' | tail -n 1 || true)
  if [ -n "$linux" ]; then echo "pytest on Linux (simulated desktop): $linux"; fi
fi
if [ -f build/dev/win32/wine_test.log ]; then
  echo "Windows backend under wine:"
  grep -E '^\[(==========|  PASSED  |  SKIPPED |  FAILED  )\]' build/dev/win32/wine_test.log |
    grep -v -E ' ms\)$' | sed 's/^/  /' || true
fi
win_logs=build/dev/win/logs
if ls "$win_logs"/pytest_*.log >/dev/null 2>&1; then
  echo "pytest under wine (Windows CPython 3.11, simulated desktop), by share:"
  for f in "$win_logs"/pytest_*.log; do
    echo "  $(basename "$f" .log): $(grep -E '(passed|failed|error|skipped|deselected)' "$f" | tail -n 1)"
  done
fi
if [ -f "$win_logs/backend.log" ]; then
  echo "Windows backend through the modules under wine:"
  grep -E '(PASSED|FAILED|ERROR|SKIPPED)' "$win_logs/backend.log" | grep -v '^=' | sed 's/^/  /' || true
  tail -n 1 "$win_logs/backend.log" | sed 's/^/  /'
fi
[ -f "$win_logs/wheel.log" ] && sed 's/^/Windows wheel: /' "$win_logs/wheel.log"
# The run ends with ctest's own closing line.
grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true
exit "$status"
