#!/bin/bash
# The workspace agent host's figures: run `bench/computer.sh [RUNS]` from anywhere, after
# scripts/install-deps.sh and `apt-get install libbenchmark-dev` (Google Benchmark). It builds
# bench/computer_relay_bench.cpp and bench/computer_figures.cpp with the host's own sources in
# build-bench/ (Release, no sanitizers), bundles the demo agent beside them as the program's build
# does, and prints:
#   - the relay's throughput, messages per second from agent output to the page hook script
#     handed to the shell, for small messages and 20 kB deltas, from memory and through a pipe;
#   - the resident memory of a full log of 3000 messages;
#   - the time from computer_start to the demo agent's "ready" (median and p95 of RUNS starts,
#     default 10), signed in already and with the sign-in;
#   - the same start confined to its folder against unconfined, alternating, and the difference.
# The node found first on PATH runs the agent, as in the program. Timings mean little on a busy
# machine; the load is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build="build-bench"

cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target computer_figures computer_relay_bench >/dev/null
node tools/demo-agent/bundle.mjs --out "$build/resources/cli/ambrisa.js" >/dev/null

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); node $(node --version)"
"$build/computer_relay_bench" --benchmark_min_time=1 2>/dev/null |
  awk '/^relay_/ { for (i = 1; i <= NF; i++) if ($i ~ /^items_per_second=/) {
         sub("items_per_second=", "", $i); sub("/s$", "", $i); name = $1 " " $2 " " $3
         sub("^relay_(from_memory|through_pipe)/", "", name)
         printf "relay       %-28s %s messages/s\n", name, $i } }'
"$build/computer_figures" "$build/resources/cli/ambrisa.js" "$runs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
