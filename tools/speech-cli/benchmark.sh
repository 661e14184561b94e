#!/usr/bin/env bash
# Speech pipeline benchmark: a 60 s recording (espeak-ng sentences between
# pauses, 48 kHz stereo 16-bit like a USB microphone) through
# `speech-cli transcribe` with the generated test models:
#   1. as fast as the pipeline goes: the real-time factor from capture to final text;
#   2. paced like a microphone (--realtime): the time from the end of each
#      utterance to its final transcript (includes the 0.75 s of silence that ends it).
# The test Whisper model is tiny, so model time is far below a real model's;
# the figures show the pipeline around it.
# usage: benchmark.sh BUILD_DIR   (SPEECH_BENCH_THREADS, default 2)
set -euo pipefail
build=$(cd "${1:?usage: benchmark.sh BUILD_DIR}" && pwd)
threads=${SPEECH_BENCH_THREADS:-2}
cli=$build/bin/speech-cli
models=$build/test-models
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sentences=(
  "Good morning church, it is a joy to be together in the house of the Lord."
  "Please open your Bibles to the book of Romans, chapter eight."
  "There is therefore now no condemnation to them which are in Christ Jesus."
  "Paul writes these words to a church that he had never visited."
  "Let us turn back a few pages to the gospel according to John, chapter three, verse sixteen."
  "For God so loved the world, that he gave his only begotten Son."
  "Now hold your place there and turn with me to Psalm twenty three."
  "The Lord is my shepherd, I shall not want."
  "He maketh me to lie down in green pastures, he leadeth me beside the still waters."
  "Let us pray together before we continue."
)
pauses=(1.2 2.0 0.9 1.5 2.5 1.0 1.8 1.1 2.2 1.4)
parts=()
sox -n -r 22050 -c 1 -b 16 "$work/lead.wav" trim 0 1.0
parts+=("$work/lead.wav")
i=0
while :; do
  for k in "${!sentences[@]}"; do
    espeak-ng -w "$work/s$i.wav" "${sentences[$k]}"
    sox -n -r 22050 -c 1 -b 16 "$work/p$i.wav" trim 0 "${pauses[$k]}"
    parts+=("$work/s$i.wav" "$work/p$i.wav")
    i=$((i + 1))
  done
  sox "${parts[@]}" -r 22050 -c 1 "$work/all.wav"
  total=$(soxi -D "$work/all.wav")
  awk -v t="$total" 'BEGIN { exit !(t >= 60) }' && break
done
sox -V1 "$work/all.wav" -r 48000 -c 2 -b 16 "$work/recording.wav" trim 0 60

echo "speech pipeline benchmark: 60 s recording, 48 kHz stereo, whisper threads $threads, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in fast realtime; do
  flag=()
  [ "$mode" = realtime ] && flag=(--realtime)
  "$cli" transcribe --model "$models/ggml-tiny-test.bin" --vad "$models/ggml-silero.bin" --threads "$threads" \
    "${flag[@]}" "$work/recording.wav" > "$work/$mode.jsonl"
  echo "$mode: $(grep -c '"final":true' "$work/$mode.jsonl") finals, $(grep -c '"final":false' "$work/$mode.jsonl") interims"
  echo "$mode: $(tail -n 1 "$work/$mode.jsonl")"
done
