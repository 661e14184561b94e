#!/bin/sh
# Builds the helper project (usage: build-helper.sh CMAKE BINARY_DIR) with one
# job per core this process may run on: nproc counts only those (taskset, a
# CI runner's cgroup), where the machine's core count would oversubscribe them.
exec "$1" --build "$2" -j "$(nproc)"
