#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and runs each one for
# SECONDS (default 30) on a copy of its seed corpus, so the tree stays as it is:
#
#   tests/fuzz/run.sh [SECONDS]
#
# A crash, leak, sanitizer report, hang or memory blow-up fails the run; the input that caused
# it is kept under build-fuzz/findings/<target>/ and its path printed. Reproduce with
#   build-fuzz/<target> <that file>
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=build-fuzz

CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in manifest minisign archive_names agent_lines folder_list; do
  cp -r "tests/fuzz/corpus/$target" "$work/$target"
  findings=$build/findings/fuzz_$target
  mkdir -p "$findings"
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  # The agent reader writes a diagnostic line for every line it skips as too long or too deep;
  # its target keeps them out of the log (libFuzzer's own and the sanitizers' reports stay).
  quiet=()
  [ "$target" = agent_lines ] && quiet=(-close_fd_mask=2)
  log=$build/fuzz_$target.log
  if "$build/fuzz_$target" "$work/$target" "${dict[@]}" "${quiet[@]}" -max_total_time="$seconds" \
      -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" >"$log" 2>&1; then
    echo "fuzz_$target: $(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log"), no findings"
  else
    status=1
    tail -n 60 "$log" >&2
    echo "fuzz_$target FAILED; full log: $log" >&2
    sed -n 's/.*Test unit written to \(.*\)/reproducer: \1/p' "$log" >&2
  fi
done
exit "$status"
