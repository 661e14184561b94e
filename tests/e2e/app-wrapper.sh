#!/usr/bin/env bash
# Started by the harness in place of the app: runs the real app with the
# given arguments and environment, and records its pid and exit code for the
# test.
set -u
dir=${LUMARION_E2E_DIR:?}
# The test waits for this script too: it writes app.exit after the app ends.
echo "$$" >"$dir/wrapper.pid"
# Its own process group (with its web processes), so the test can end and
# await the whole tree.
set -m
"${LUMARION_E2E_APP:?}" "$@" >>"$dir/app.out" 2>>"$dir/app.err" &
pid=$!
echo "$pid" >"$dir/app.pid"
wait "$pid"
echo "$?" >"$dir/app.exit.tmp" && mv "$dir/app.exit.tmp" "$dir/app.exit"
