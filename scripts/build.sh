#!/usr/bin/env bash
# Incremental build of the package into build/dev (importable from build/dev/python) with tests.
set -euo pipefail
cd "$(dirname "$0")/.."
VPY=.venv/bin/python
if [ ! -f build/dev/CMakeCache.txt ]; then
  .venv/bin/cmake -S . -B build/dev -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$(pwd)/.venv/bin/ninja" \
    -DPython_EXECUTABLE="$(pwd)/$VPY" \
    -Dpybind11_DIR="$($VPY -m pybind11 --cmakedir)" \
    -DPELLIX_TESTS=ON
fi
.venv/bin/cmake --build build/dev -j "${PELLIX_JOBS:-$(nproc)}"
