#!/usr/bin/env bash
# Cross-builds the Windows backend's test program with mingw-w64 and runs it under wine on a
# virtual X display, in a fresh wine prefix under the build folder.
#   PELLIX_WIN32_BUILD  build folder (default build/win32)
#   extra arguments     passed to the test program (e.g. --gtest_filter=Win32Clipboard*)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELLIX_WIN32_BUILD:-build/win32}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

say() { echo "wine_test: $*"; }
. scripts/wine_env.sh
wine_tools_check || exit 1

mkdir -p "$BUILD"
# One run per build folder at a time: the prefix and the program are shared.
exec 9>"$BUILD/.wine_test.lock"
flock -w 600 9 || { say "another run holds $BUILD" >&2; exit 1; }
rm -f "$BUILD/wine_test.log"

# ---------------------------------------------------------------- cross build
t_build=$(now)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  "$CMAKE" -S tests/win32 -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -Wno-deprecated >/dev/null
fi
if ! out=$("$CMAKE" --build "$BUILD" -j "${PELLIX_JOBS:-$(nproc)}" 2>&1); then
  echo "$out" >&2
  say "cross build failed" >&2
  exit 1
fi
build_secs=$(since "$t_build")
say "cross build: ${build_secs} s"

# ---------------------------------------------------------------- wine on a virtual display
cleanup() {
  wine_stop
  rm -f "$BUILD/.xvfb_display"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

t_wine=$(now)
wine_xvfb "$BUILD" || exit 1
wine_prefix_fresh "$BUILD/wineprefix" || exit 1
prefix_secs=$(since "$t_wine")
say "wine prefix on display $DISPLAY: ${prefix_secs} s"

t_run=$(now)
set +e
timeout -k 10 300 "$WINE" "$BUILD/pellix_win32_tests.exe" --gtest_color=no "$@" 2>&1 |
  tr -d '\r' | tee "$BUILD/wine_test.log"
rc=${PIPESTATUS[0]}
set -e
run_secs=$(since "$t_run")
[ "$rc" -eq 124 ] && say "the test program timed out" >&2

# The coordinate tests once more on a display scaled to 150 % (144 DPI, read when a program
# starts): at 96 DPI they have nothing to compare. Only on a whole run that passed.
if [ "$rc" -eq 0 ] && [ "$#" -eq 0 ]; then
  t_scaled=$(now)
  timeout 60 "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
    >/dev/null 2>&1 </dev/null
  set +e
  timeout -k 10 120 "$WINE" "$BUILD/pellix_win32_tests.exe" --gtest_color=no --gtest_filter='Win32Dpi*' 2>&1 |
    tr -d '\r' | tee -a "$BUILD/wine_test.log"
  rc=${PIPESTATUS[0]}
  set -e
  say "scaled display (144 DPI) run: $(since "$t_scaled") s (exit $rc)"
fi
say "test program under wine: ${run_secs} s (exit $rc); total $(since "$t_build") s"
exit "$rc"
