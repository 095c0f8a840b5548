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
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

CMAKE=$ROOT/.venv/bin/cmake
[ -x "$CMAKE" ] || CMAKE=$(command -v cmake)
NINJA=$ROOT/.venv/bin/ninja
[ -x "$NINJA" ] || NINJA=$(command -v ninja || true)
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || { [ -x /usr/lib/wine/wine64 ] && WINE=/usr/lib/wine/wine64; } || true
[ -n "$WINE" ] || WINE=$(command -v wine || true)
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || { [ -x /usr/lib/wine/wineserver64 ] && WINESERVER=/usr/lib/wine/wineserver64; } || true
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl Xvfb "$WINE" "$WINESERVER" "$CMAKE" "$NINJA"; do
  if [ -z "$tool" ] || ! command -v "$tool" >/dev/null 2>&1; then
    say "missing tool '${tool:-wine}': run scripts/setup.sh (mingw-w64, mingw-w64-tools, wine64, xvfb)" >&2
    exit 1
  fi
done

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
if ! out=$("$CMAKE" --build "$BUILD" -j "$(nproc)" 2>&1); then
  echo "$out" >&2
  say "cross build failed" >&2
  exit 1
fi
build_secs=$(since "$t_build")
say "cross build: ${build_secs} s"

# ---------------------------------------------------------------- wine on a virtual display
export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# A crash must end the program, not wait in the debugger; no .NET or HTML engine installs.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINELOADER="$WINE"
export WINESERVER

XVFB_PID=""
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -f "$BUILD/.xvfb_display"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

t_wine=$(now)
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# Xvfb picks a free display number itself and writes it to fd 3.
rm -f "$BUILD/.xvfb_display"
# Bounded, so that a run killed without its clean-up leaves no display behind for long.
timeout 900 Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$BUILD/.xvfb_display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$BUILD/.xvfb_display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || { say "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$BUILD/.xvfb_display" ] || { say "Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$BUILD/.xvfb_display")"

# One wineserver for the whole run (else each wine start pays for a new one); it lingers at most
# 30 s after its last client, should the clean-up below never run.
"$WINESERVER" -p30
timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 || { say "wineboot failed" >&2; exit 1; }
# Unmanaged windows: otherwise every window hide waits about 2 s for a window manager.
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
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
say "test program under wine: ${run_secs} s (exit $rc); total $(since "$t_build") s"
exit "$rc"
