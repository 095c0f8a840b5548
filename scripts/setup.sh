#!/usr/bin/env bash
# Installs on a fresh Debian machine, idempotently, what building the package and running it
# against the client stand-in needs: a C++ compiler, Python's headers and venv, libpng (apt), and
# the build tools in .venv (PyPI). With --tests also the Linux test tools: GoogleTest (apt),
# pytest (PyPI). The Windows half's tools are scripts/setup_windows.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup_lib.sh

APT_PACKAGES=(g++ python3-dev python3-venv libpng-dev)
PY_PACKAGES=("pybind11>=3.0,<4" "scikit-build-core>=0.10" "cmake>=3.18" "ninja")
APT_TEST_PACKAGES=(ninja-build libgtest-dev libgmock-dev googletest)
PY_TEST_PACKAGES=("pytest>=8" "pytest-timeout")

tests=false
case "${1:-}" in
  --tests) tests=true ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

if $tests; then
  need_apt "${APT_PACKAGES[@]}" "${APT_TEST_PACKAGES[@]}"
  need_venv "${PY_PACKAGES[@]}" "${PY_TEST_PACKAGES[@]}"
else
  need_apt "${APT_PACKAGES[@]}"
  need_venv "${PY_PACKAGES[@]}"
fi
