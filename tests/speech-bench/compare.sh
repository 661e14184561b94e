#!/usr/bin/env bash
# Before and after, side by side in one run: speech-bench from two builds,
# each pinned with taskset to the first 2, 4 and 8 cores in turn, on the same
# model (by default the small.en-shaped one of AFTER_BUILD; make it with
# `cmake --build AFTER_BUILD --target test_model_small_shaped`).
#
#   tests/speech-bench/compare.sh BEFORE_BUILD AFTER_BUILD [MODEL]
#
# BEFORE_BUILD needs bin/ (with resources/) and test-models/ of the older
# build. Both choose their threads from the cores they may use, unless
# SPEECH_COMPARE_BEFORE_THREADS gives the older one a fixed count (4 for a
# build from before the choice). SPEECH_COMPARE_CORES (default "2 4 8"),
# SPEECH_COMPARE_FIRST_CORE (default 0: the cores are FIRST.. FIRST+N-1) and
# SPEECH_COMPARE_REPS (default 3). The newer build runs with N-1 and N
# threads on N cores (the worker's choice and every core), unless
# SPEECH_COMPARE_AFTER_THREADS gives a list. Figures only.
set -euo pipefail
before=$(cd "${1:?usage: compare.sh BEFORE_BUILD AFTER_BUILD [MODEL]}" && pwd)
after=$(cd "${2:?usage: compare.sh BEFORE_BUILD AFTER_BUILD [MODEL]}" && pwd)
model=${3:-$after/test-models/ggml-small-shaped-john316.bin}
[ -f "$model" ] || { echo "compare: $model is missing" >&2; exit 1; }
reps=${SPEECH_COMPARE_REPS:-3}
before_threads=${SPEECH_COMPARE_BEFORE_THREADS:-}
first=${SPEECH_COMPARE_FIRST_CORE:-0}
# speech-bench is not in a default build.
for b in "$before" "$after"; do cmake --build "$b" --target speech-bench >/dev/null; done
status=0
for n in ${SPEECH_COMPARE_CORES:-2 4 8}; do
  cores=$first-$((first + n - 1))
  echo "=== $n cores (taskset -c $cores), load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "--- before: $before (${before_threads:-its own choice of} threads)"
  taskset -c "$cores" "$before/bin/speech-bench" --reps "$reps" ${before_threads:+--threads "$before_threads"} "$model" || status=1
  echo "--- after: $after"
  after_threads=${SPEECH_COMPARE_AFTER_THREADS:-$([ "$n" -gt 1 ] && echo "$((n - 1)),$n" || echo 1)}
  taskset -c "$cores" "$after/bin/speech-bench" --reps "$reps" --threads "$after_threads" "$model" || status=1
done
exit $status
