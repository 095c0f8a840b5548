#!/usr/bin/env bash
# Sets up, installs the package into .venv with pip and runs the demo against the client stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python -m pip install -q --no-build-isolation .
.venv/bin/python demo/demo.py
