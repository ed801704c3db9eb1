#!/bin/bash
# Through the desktop portal, as in a Wayland session: the portal's shortcut activation to the
# quick window mapped and focused, and the screenshot button's click to the capture overlay mapped
# with the portal's photograph; median and 95th percentile.
#
#   scripts/with-desktop.sh bench/portal.sh [BUILD_DIR] [ROUNDS] [x11]
#
# Runs Debian's xdg-desktop-portal on the private session bus with the end-to-end tests' backend
# (tests/e2e/fixtures/portal), which answers screenshots with a picture of the whole desktop at
# twice its size. BUILD_DIR (default build-test) must be a test build: the click needs the
# screenshot button's place, which the test-only control channel tells. PORTAL_BENCH_SCALE (default
# 2) is the scale the backend's desktop picture is drawn at; "x11" runs the same rounds as in an
# X11 session, for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
rounds=${2:-30}
shift $(($# < 2 ? $# : 2))
exe=$build/ambrisa
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
: "${DISPLAY:?run under scripts/with-desktop.sh}"

origin=$(sed -n 's/^AMBRISA_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
service=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

node tools/dev-service/server.mjs --port "${origin##*:}" --cert "$build/dev-cert/cert.pem" \
  --key "$build/dev-cert/key.pem" >/dev/null &
service=$!
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share XDG_CACHE_HOME=$work/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
read -r width height < <(xdpyinfo | sed -n 's/ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
scale=${PORTAL_BENCH_SCALE:-2}
convert -size "$((width * scale))x$((height * scale))" xc:'rgb(40,80,120)' PNG24:"$work/desktop.png"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} /usr/bin/python3 bench/portal-bench.py "$exe" "$work/desktop.png" "$work/control.sock" "$rounds" "$@"
