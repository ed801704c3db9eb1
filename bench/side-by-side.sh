#!/bin/bash
# This program beside surf and Chromium's app window, in one run on a private desktop (Xvfb of
# 1920x1080, openbox, a D-Bus session): launch to the chat page, idle memory, smoothness of
# scrolling and streaming, and this program's capture overlay and popup. See the head of
# bench/side-by-side.mjs for what each figure is.
#
#   bench/side-by-side.sh [--build DIR] [--runs N] [--only launch,memory,smooth,capture,popup]
#                         [--extra NAME=PROGRAM] [--out FILE]
#
# Build the program first, for measuring in Release without sanitizers:
#   cmake -S . -B build-perf -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-perf
# Needs surf and chromium (apt-get install surf chromium), xdotool, x11-utils (xev),
# python3-xlib and python3-gi (the tray host), ImageMagick and the DejaVu fonts (the painted
# desktop). The machine's load is printed before and after: on a busy machine the times say little.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in surf chromium xdotool xev; do
  command -v "$tool" >/dev/null || { echo "side-by-side: $tool is missing" >&2; exit 127; }
done
bench_build=${BENCH_BUILD:-build-bench}
cmake -S bench -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" --target screen_watch >/dev/null
exec scripts/with-desktop.sh node bench/side-by-side.mjs --bench-build "$bench_build" "$@"
