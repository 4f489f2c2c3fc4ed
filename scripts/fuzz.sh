#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time from the
# checked-in seed corpus. Usage: scripts/fuzz.sh [seconds per target, default 60]
# Findings are written to build-fuzz/findings/; the script fails when a target reports one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_FUZZ=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target host_interface_fuzz frame_fuzz preset_fuzz osc_fuzz

findings=build-fuzz/findings
mkdir -p "$findings"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
  local target=$1; shift
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  local scratch=build-fuzz/corpus-$target
  mkdir -p "$scratch"
  echo "== $target: ${seconds}s"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$@" "$scratch" "fuzz/corpus/$target"
}

# The host interface runs without GL, so LeakSanitizer can watch it; ASAN_OPTIONS is set per target
# because a caller's detect_leaks=0 (the sanitizer test run exports it) would switch LeakSanitizer off.
# The frame target keeps leak checking off, the exit check included: LeakSanitizer's stop-the-world
# crashes now and then under llvmpipe's worker threads, and llvmpipe itself now and then drops a
# texture record when a long session ends.
ASAN_OPTIONS="detect_leaks=1" run host_interface_fuzz -max_len=1024
ASAN_OPTIONS="detect_leaks=0" run frame_fuzz -max_len=512 -timeout=60 -rss_limit_mb=4096 -detect_leaks=0
# fxhost's readers of outside input: preset text and raw OSC datagrams (no GL, so LeakSanitizer watches both).
ASAN_OPTIONS="detect_leaks=1" run preset_fuzz -max_len=4096
ASAN_OPTIONS="detect_leaks=1" run osc_fuzz -max_len=2048
