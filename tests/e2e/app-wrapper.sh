#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the app: runs the real app with the
# driver's arguments and environment, and records its pid and exit code for
# the test (the driver itself reports neither).
set -u
dir=${LUMARION_E2E_DIR:?}
# The test waits for this script too: it writes app.exit after the app ends.
echo "$$" >"$dir/wrapper.pid"
# Its own process group (with its web processes), so the test can end and
# await the whole tree: the driver kills only this script.
set -m
"${LUMARION_E2E_APP:?}" "$@" >>"$dir/app.out" 2>>"$dir/app.err" &
pid=$!
echo "$pid" >"$dir/app.pid"
wait "$pid"
echo "$?" >"$dir/app.exit.tmp" && mv "$dir/app.exit.tmp" "$dir/app.exit"
