#!/usr/bin/env bash
# Installs what the demo needs (scripts/setup.sh: Debian packages, .venv with the build tools),
# builds and installs the package into .venv with pip, and runs the demo against the client
# stand-in. Nothing of the Windows half (mingw-w64, wine, Windows CPython) is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "demo: $*"; }

stage "1/3 setting up: Debian packages, .venv with the build tools"
bash scripts/setup.sh
stage "2/3 building pellix and installing it into .venv with pip (minutes the first time: one line per compiled unit)"
mkdir -p build
log=build/demo-pip.log
set +e
# pip -v passes on the build's own progress; the rest of its output goes to the log only. The
# build runs as many compilers at once as PELLIX_JOBS says (every core when it is unset), as
# scripts/build.sh does: scikit-build-core's `cmake --build` takes CMake's own variable for it.
CMAKE_BUILD_PARALLEL_LEVEL="${PELLIX_JOBS:-$(nproc)}" \
  .venv/bin/python -m pip install -v --no-build-isolation . 2>&1 | tee "$log" |
  grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] |^Successfully installed'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  stage "pip failed (its whole output: $log)" >&2
  exit "$status"
fi
stage "3/3 running demo/demo.py"
.venv/bin/python demo/demo.py
