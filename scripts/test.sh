#!/bin/bash
# The whole test suite: unit tests (AddressSanitizer + UndefinedBehaviorSanitizer), a short fuzz
# run of the updater's parsers, the agent line reader and the folder list (tests/fuzz/run.sh), page
# tests in Chromium, end-to-end tests of the real program in a private desktop (Xvfb, openbox,
# D-Bus), the Debian package built, installed, run and purged, and the Windows build of the
# core cross-built with mingw-w64 and its tests run under Wine (label "windows").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBRISA_SANITIZE=ON \
  -DAMBRISA_TEST_BUILD=ON >/dev/null
cmake --build build-test
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-windows
tests/fuzz/run.sh 30
ctest --test-dir build-windows --output-on-failure "$@"
scripts/with-desktop.sh ctest --test-dir build-test --output-on-failure "$@"
