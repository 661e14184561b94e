#!/usr/bin/env bash
# Configures and builds into build/ (or $LUMARION_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMARION_BUILD_DIR:-build}
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
# ccache, when there, keeps what a build compiled: a second clone or a
# rebuild after a branch switch recompiles only what changed. Paths are
# taken relative to the checkout, so clones in other folders share it.
launch=()
if command -v ccache >/dev/null 2>&1; then
  launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # ccache caches a unit built over a precompiled header only when told it may
  # leave the header's macro definitions and __DATE__/__TIME__ out of its hash;
  # it still hashes the precompiled file itself.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" "${gen[@]}" "${launch[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
