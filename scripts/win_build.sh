#!/usr/bin/env bash
# Builds the Windows half: the package for Windows CPython 3.11 (cross-built with mingw-w64 from the
# same CMake project, incremental), the Win32 stand-in application, and the wheel
# pellix-<version>-cp311-cp311-win_amd64.whl in <build>/dist.
#   PELLIX_WIN_BUILD  build folder (default build/dev/win)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELLIX_WIN_BUILD:-build/dev/win}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
say() { echo "win_build: $*"; }
. scripts/wine_env.sh
WIN_PY=$ROOT/.venv/winpython/cp311
[ -f "$WIN_PY/libs/python311.lib" ] || { say "no Windows CPython in $WIN_PY: run scripts/setup_windows.sh" >&2; exit 1; }

mkdir -p "$BUILD"
# One build per folder at a time.
exec 9>"$BUILD/.win_build.lock"
flock -w 900 9 || { say "another build holds $BUILD" >&2; exit 1; }

t_build=$(now)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  "$CMAKE" -S . -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPELLIX_WIN_PYTHON="$WIN_PY" -DPELLIX_WIN_STANDIN=ON \
    -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
fi
"$CMAKE" --build "$BUILD" -j "${PELLIX_JOBS:-$(nproc)}"
rm -rf "$BUILD/stage"
"$CMAKE" --install "$BUILD" --prefix "$BUILD/stage" --strip >/dev/null
rm -rf "$BUILD/dist"
.venv/bin/python scripts/win_wheel.py "$BUILD/stage" "$BUILD/dist"
say "Windows package and wheel in $(since "$t_build") s: $(ls "$BUILD"/dist/*.whl)"
