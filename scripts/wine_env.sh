# Sourced by the scripts that run Windows programs under wine: finds the tools and sets up a wine
# prefix, optionally on a virtual X display. Expects ROOT (the repository) and a say() function.
#   wine_tools_check                 fails with a hint when a tool is missing
#   wine_prefix_env DIR              exports the environment of the prefix in DIR
#   wine_prefix_fresh DIR            a new prefix in DIR, with one wineserver that lingers briefly
#   wine_xvfb DIR                    starts Xvfb (display number in DIR/.xvfb_display), sets DISPLAY
#   wine_stop                        ends the prefix's wineserver and the Xvfb started here

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || { [ -x /usr/lib/wine/wine64 ] && WINE=/usr/lib/wine/wine64; } || true
[ -n "$WINE" ] || WINE=$(command -v wine || true)
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || { [ -x /usr/lib/wine/wineserver64 ] && WINESERVER=/usr/lib/wine/wineserver64; } || true
CMAKE=$ROOT/.venv/bin/cmake
[ -x "$CMAKE" ] || CMAKE=$(command -v cmake)
NINJA=$ROOT/.venv/bin/ninja
[ -x "$NINJA" ] || NINJA=$(command -v ninja || true)
XVFB_PID=""

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

wine_tools_check() {
  local tool
  for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl Xvfb "$WINE" "$WINESERVER" "$CMAKE" "$NINJA" "$@"; do
    if [ -z "$tool" ] || ! command -v "$tool" >/dev/null 2>&1; then
      say "missing tool '${tool:-wine}': run scripts/setup_windows.sh (mingw-w64, mingw-w64-tools, wine64, xvfb)" >&2
      return 1
    fi
  done
}

wine_prefix_env() {
  export WINEPREFIX="$1"
  export WINEARCH=win64
  export WINEDEBUG=${WINEDEBUG:--all}
  # A crash must end the program, not wait in the debugger; no .NET or HTML engine installs.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export WINELOADER="$WINE"
  export WINESERVER
}

wine_prefix_fresh() {
  wine_prefix_env "$1"
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # One wineserver for the run (else each wine start pays for a new one); it lingers at most
  # 60 s after its last client, should the clean-up never run. Its output goes nowhere: a caller
  # that reads ours would otherwise wait for the server to end.
  "$WINESERVER" -p60 </dev/null >/dev/null 2>&1
  timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 </dev/null || { say "wineboot failed" >&2; return 1; }
  # Unmanaged windows: otherwise every window hide waits about 2 s for a window manager.
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
}

wine_xvfb() {
  local dir=$1
  # Xvfb picks a free display number itself and writes it to fd 3; bounded, so that a run killed
  # without its clean-up leaves no display behind for long.
  rm -f "$dir/.xvfb_display"
  timeout 900 Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/.xvfb_display" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/.xvfb_display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { say "Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$dir/.xvfb_display" ] || { say "Xvfb did not report a display" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$dir/.xvfb_display")"
}

wine_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  XVFB_PID=""
}
