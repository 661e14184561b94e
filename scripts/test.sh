#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build=${LUMARION_BUILD_DIR:-build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" -LE benchmark "$@"
