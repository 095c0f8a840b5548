#!/usr/bin/env bash
# Sets up, builds and runs every test: GoogleTest, pytest and the Windows backend under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
.venv/bin/ctest --test-dir build/dev --output-on-failure -j "$(nproc)"
