#!/bin/bash
# Ctrl+Alt+Space to the quick window mapped and focused: median and 95th percentile.
#
#   scripts/with-desktop.sh bench/quick-toggle.sh [BUILD_DIR] [TOGGLES]
#
# Starts the stand-in service and the program (hidden, as at login), waits until the quick window
# has been built, then lets bench/quick-toggle.py press the shortcut TOGGLES times (default 50).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
toggles=${2:-50}
exe=$build/ambrisa
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }
: "${DISPLAY:?run under scripts/with-desktop.sh}"

origin=$(sed -n 's/^AMBRISA_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
service=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

node tools/dev-service/server.mjs --port "${origin##*:}" --cert "$build/dev-cert/cert.pem" \
  --key "$build/dev-cert/key.pem" >/dev/null &
service=$!
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share XDG_CACHE_HOME=$work/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
"$exe" --hidden >/dev/null 2>&1 &
app=$!
# Until the program is up and its pages have loaded, so the figure is the toggle alone.
for _ in $(seq 1 100); do
  xdotool search --name '^Ambrisa$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3
/usr/bin/python3 bench/quick-toggle.py "$toggles"
