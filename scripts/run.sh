#!/bin/bash
# Builds the program (installing what is missing) and starts it against the local stand-in
# chat service. Extra arguments go to the program, for example: scripts/run.sh ambrisa://settings
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DAMBRISA_TESTS=OFF >/dev/null
cmake --build build

origin=$(sed -n 's/^AMBRISA_SERVICE_ORIGIN:STRING=//p' build/CMakeCache.txt)
port=${origin##*:}
node tools/dev-service/server.mjs --port "$port" --cert build/dev-cert/cert.pem \
  --key build/dev-cert/key.pem >/dev/null &
service=$!
trap 'kill $service 2>/dev/null' EXIT
echo "Stand-in chat service on $origin"
build/ambrisa "$@"
