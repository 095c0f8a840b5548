#!/usr/bin/env bash
# The Windows half's Python runs under wine, with Windows CPython 3.11 (scripts/setup_windows.sh)
# and the Windows package built by scripts/win_build.sh:
#   prefix          a fresh wine prefix for the runs below (ctest runs it first)
#   stop            ends that prefix's wineserver (ctest runs it last)
#   pytest K N      the project's pytest suite (tests/python) against the simulated desktop, share
#                   K of N; further arguments go to pytest
#   backend         the Windows backend itself through the modules (tests/windows), against the
#                   Win32 stand-in on a virtual display, in a prefix of its own
#   wheel           pip installs the wheel into a copy of the interpreter; importing the package
#                   there reports the Windows backend
#   PELLIX_WIN_BUILD  the Windows build folder (default build/dev/win)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELLIX_WIN_BUILD:-build/dev/win}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
WIN=$ROOT/.venv/winpython
cmd=${1:-}
shift || true
say() { echo "wine_python${cmd:+ $cmd}: $*"; }
. scripts/wine_env.sh
wine_tools_check || exit 1
[ -f "$WIN/cp311/python.exe" ] || { say "no Windows CPython in $WIN: run scripts/setup_windows.sh" >&2; exit 1; }
# The build machine's pip settings mean nothing to the Windows interpreter.
unset $(env | sed -n 's/^\(PIP_[A-Z_]*\)=.*/\1/p') PYTHONHOME

winpath() { echo "Z:$1" | tr / '\\'; }
# winpy SECS LOG EXE ARGS...: EXE under wine, bounded by SECS, without standard input; its output
# (Windows line ends removed) to the terminal and LOG. Wine gives a console program no standard
# streams on a plain file, so the output goes through a pipe; programs the run left behind (its
# own children, services it woke) may keep that pipe open after EXE ended, so the reader stops a
# moment after EXE instead of waiting for the pipe to close.
winpy() {
  local secs=$1 log=$2 exe=$3 fifo reader line rc=0
  shift 3
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/pellix-wine.XXXXXX")
  mkfifo "$fifo"
  # Line by line, unbuffered, so that nothing waits in the reader when it is stopped.
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    printf '%s\n' "$line"
    printf '%s\n' "$line" >&3
  done <"$fifo" 3>"$log" &
  reader=$!
  timeout -k 10 "$secs" "$WINE" "$exe" "$@" </dev/null >"$fifo" 2>&1 || rc=$?
  for _ in $(seq 20); do kill -0 "$reader" 2>/dev/null || break; sleep 0.1; done
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
  rm -f "$fifo"
  if [ "$rc" -eq 124 ]; then say "$(basename "$exe") timed out after $secs s" >&2; fi
  return "$rc"
}

case "$cmd" in
  prefix)
    t=$(now)
    wine_prefix_fresh "$BUILD/wineprefix"
    say "wine prefix in $(since "$t") s"
    ;;
  stop)
    wine_prefix_env "$BUILD/wineprefix"
    wine_stop
    ;;
  pytest)
    k=${1:?share number}; n=${2:?number of shares}; shift 2
    wine_prefix_env "$BUILD/wineprefix"
    export PYTHONPATH="$(winpath "$BUILD/python");$(winpath "$WIN/tools");$(winpath "$ROOT/scripts")"
    export PELLIX_SHARE="$k/$n" PYTHONDONTWRITEBYTECODE=1
    mkdir -p "$BUILD/logs"
    t=$(now)
    set +e
    winpy 1800 "$BUILD/logs/pytest_$k.log" "$WIN/cp311/python.exe" -m pytest -q -p no:cacheprovider \
      -p pytest_share -rfE "$@" tests/python
    rc=$?
    set -e
    say "share $k of $n under wine: $(since "$t") s (exit $rc)"
    exit "$rc"
    ;;
  backend)
    standin="$BUILD/pellix_standin.exe"
    [ -f "$standin" ] || { say "no stand-in program: run scripts/win_build.sh" >&2; exit 1; }
    dir="$BUILD/backend"
    mkdir -p "$dir" "$BUILD/logs"
    exec 9>"$dir/.lock"
    flock -w 600 9 || { say "another run holds $dir" >&2; exit 1; }
    trap 'wine_stop' EXIT
    trap 'exit 130' INT TERM
    t=$(now)
    wine_xvfb "$dir"
    wine_prefix_fresh "$dir/wineprefix"
    export PYTHONPATH="$(winpath "$BUILD/python");$(winpath "$WIN/tools")"
    export PELLIX_STANDIN="$(winpath "$standin")" PYTHONDONTWRITEBYTECODE=1
    set +e
    winpy 600 "$BUILD/logs/backend.log" "$WIN/cp311/python.exe" -m pytest -p no:cacheprovider -v -rs \
      -o console_output_style=classic "$@" tests/windows
    rc=$?
    set -e
    say "Windows backend checks under wine: $(since "$t") s (exit $rc)"
    exit "$rc"
    ;;
  wheel)
    wheel=$(ls "$BUILD"/dist/pellix-*-cp311-cp311-win_amd64.whl 2>/dev/null | head -n1)
    [ -n "$wheel" ] || { say "no wheel in $BUILD/dist: run scripts/win_build.sh" >&2; exit 1; }
    dir="$BUILD/wheel-check"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -a "$WIN/cp311" "$dir/python"
    wine_prefix_env "$BUILD/wineprefix"
    unset PYTHONPATH
    cd "$dir"
    mkdir -p "$BUILD/logs"
    winpy 300 "$dir/pip.log" "$dir/python/python.exe" -m pip install --no-index --no-deps \
      --disable-pip-version-check "$(winpath "$wheel")"
    winpy 60 "$BUILD/logs/wheel.log" "$dir/python/python.exe" -c \
      "import pellix.infra.uia.deskkit, pellix._platform as p; print('pellix', pellix.__version__, 'from', pellix.__file__, 'acts on the backend:', p._backend_name())"
    out=$(cat "$BUILD/logs/wheel.log")
    grep -q "acts on the backend: win32$" <<<"$out" || { say "the installed package does not report the Windows backend" >&2; exit 1; }
    ;;
  *)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
