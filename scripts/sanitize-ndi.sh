#!/usr/bin/env bash
# Builds the NDI binding and the output tests with a sanitizer in a build
# folder of their own and runs the NDI suites there: the start, stop and
# restart loop, the sender thread and the coalesced captures.
#   scripts/sanitize-ndi.sh [thread|address]    (default: thread)
# Not part of scripts/test.sh: the instrumented build takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-thread}
case "$kind" in
  thread) flags="-fsanitize=thread -g" ;;
  address) flags="-fsanitize=address,undefined -fno-omit-frame-pointer -g" ;;
  *) echo "usage: $0 [thread|address]" >&2; exit 2 ;;
esac
build=${LUMARION_SANITIZE_DIR:-build-$kind}
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ndi_runtime_tests output_tests ndi_standins
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export LUMARION_BUILD_DIR="$PWD/$build"
export LUMARION_TIME_SCALE=${LUMARION_TIME_SCALE:-1}  # instrumented captures are slow
"$build/tests/ndi_runtime_tests"
"$build/tests/output_tests" --gtest_filter='NdiOutput*' --gtest_repeat="${LUMARION_SANITIZE_REPEAT:-3}"
