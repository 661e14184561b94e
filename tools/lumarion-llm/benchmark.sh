#!/usr/bin/env bash
# Speed of lumarion-llm on a model of Qwen2.5-7B's real shapes in Q4_K
# (random weights, made on first use in BUILD_DIR/benchmark-models, ~4.4 GB):
# prompt and generation tokens per second at 2 and 8 threads, and the time a
# 900-token note takes, beside the app's 240 s limit for one reply.
#
#   tools/lumarion-llm/benchmark.sh BUILD_DIR [THREADS...]
#
# LUMARION_LLM_BENCH_TOKENS (default 48) tokens are generated per run; the
# 900-token time is the prompt time plus 900 tokens at the measured rate.
# LUMARION_LLM_BENCH_FULL=1 also writes a real 900-token note at the last
# thread count.
set -euo pipefail
build=$(cd "${1:?usage: benchmark.sh BUILD_DIR [THREADS...]}" && pwd)
shift
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(2 8)
src=$(cd "$(dirname "$0")/../.." && pwd)
helper=$build/bin/lumarion-llm
maker=$build/lumarion-llm/make-llm-test-model
models=$build/benchmark-models
model=$models/qwen2.5-7b-shapes-q4_k.gguf
tokens=${LUMARION_LLM_BENCH_TOKENS:-48}

mkdir -p "$models"
if [ ! -f "$model" ]; then
  echo "benchmark: writing $model"
  "$maker" qwen7b "$src/third_party/llama.cpp/models/ggml-vocab-qwen2.gguf" "$model"
fi
echo "model: $(du -h --apparent-size "$model" | cut -f1) $model"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# A note request the size of a real one: the notes prompt and a session log
# of 40 entries.
request() {
  /usr/bin/python3 - "$model" "$1" <<'PY'
import json, sys
entries = [{"kind": "reference", "reference": f"John {i // 10 + 1}:{i % 10 + 1}", "text": "",
            "ts": 1700000000 + i} for i in range(40)]
system = ("You compile professional session notes for a live Bible presentation operator.\n"
          "Given chronological voice-activity log entries from a Bible projection app, write clear "
          "session notes in plain English.")
print(json.dumps({"id": 1, "model": sys.argv[1], "system": system,
                  "user": json.dumps({"entries": entries}, separators=(",", ":")),
                  "max_tokens": int(sys.argv[2]), "temperature": 0.0, "grammar": None},
                 separators=(",", ":")))
PY
}

run() {  # THREADS MAX_TOKENS -> "prompt_tokens prompt_s gen_tokens gen_s wall_s"
  local start end stats
  start=$(date +%s.%N)
  stats=$(request "$2" | "$helper" --threads "$1" --stats 2>&1 >/dev/null | grep '^lumarion-llm stats:')
  end=$(date +%s.%N)
  echo "$stats" | awk -v wall="$(echo "$end - $start" | bc)" \
    '{print $4, $6, $10, $12, wall}'
}

printf '%-8s %-14s %-14s %-18s %-12s\n' threads "prompt tok/s" "gen tok/s" "900-token note" "load+run"
for t in "${threads[@]}"; do
  read -r pt ps gt gs wall < <(run "$t" "$tokens")
  awk -v t="$t" -v pt="$pt" -v ps="$ps" -v gt="$gt" -v gs="$gs" -v wall="$wall" 'BEGIN {
    rate = gt / gs; note = ps + 900 / rate;
    printf "%-8s %-14.1f %-14.2f %-18s %-12s\n", t, pt / ps, rate,
      sprintf("%.0f s (%s 240 s)", note, note <= 240 ? "within" : "OVER"), sprintf("%.1f s", wall) }'
done

if [ "${LUMARION_LLM_BENCH_FULL:-0}" = 1 ]; then
  t=${threads[-1]}
  read -r pt ps gt gs wall < <(run "$t" 900)
  echo "full note at $t threads: $gt tokens in $gs s after a $pt-token prompt in $ps s; $wall s in all"
fi
