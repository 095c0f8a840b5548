#!/usr/bin/env bash
# Installs everything the project needs on a fresh machine, idempotently:
# native packages from Debian with apt, Python packages from PyPI into .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  ninja-build libgtest-dev libgmock-dev googletest libpng-dev
  # Windows backend: cross compiler, interface compiler, wine on a virtual display
  g++-mingw-w64-x86-64-posix mingw-w64-tools libwine-dev wine64 xvfb
)
PY_PACKAGES=("pybind11>=3.0,<4" "scikit-build-core>=0.10" "cmake>=3.18" "ninja" "pytest>=8" "pytest-timeout")

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing with apt: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
fi

PY=${PYTHON:-python3}
stamp=".venv/.pellix-packages"
want="${PY_PACKAGES[*]}"
if [ ! -x .venv/bin/python ]; then
  "$PY" -m venv .venv
fi
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing Python packages into .venv"
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q "${PY_PACKAGES[@]}"
  echo "$want" > "$stamp"
fi
