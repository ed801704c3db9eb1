#!/bin/bash
# Starts (start) or ends (stop) the one Wine server the Windows tests share, in WINEPREFIX.
# A persistent server (-p) stays between the test programs, so that each start costs the program
# alone; the first start creates the prefix.
set -euo pipefail
action=$1 server=$2 wine=$3
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server and the services wineboot starts outlive this script: they must not hold the
    # test runner's output open, or it waits for them.
    exec >"$WINEPREFIX/start.log" 2>&1 </dev/null
    "$server" -k 2>/dev/null || true  # one left by a run that was cut short
    "$server" -p
    "$wine" wineboot --init
    ;;
  stop)
    "$server" -k || true
    ;;
esac
