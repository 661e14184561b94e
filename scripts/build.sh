#!/usr/bin/env bash
# Configures and builds into build/ (or $LUMARION_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMARION_BUILD_DIR:-build}
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
