#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test: a normal build and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Layout: every C++ line changed since .clang-format arrived follows it.
./scripts/check-format.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# Again on a driver that hands a freed GL name straight back, as many GPU drivers do (Mesa's driconf option,
# honoured by llvmpipe): a framebuffer or cache entry that outlives its texture or context shows up here.
force_gl_names_reuse=true ctest --test-dir build --output-on-failure -j "$jobs" -LE 'soak|bench'

# And on a second, independent driver: Mesa's zink (GL on Vulkan, GLSL through SPIR-V) over lavapipe, Vulkan's
# software rasteriser. The Vulkan loader wants a private runtime folder. The first line makes sure zink is what runs.
zink_runtime=$(mktemp -d)
trap 'rm -rf "$zink_runtime"' EXIT
zink=(env XDG_RUNTIME_DIR="$zink_runtime" GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1)
driver=$("${zink[@]}" build/fxhost info | sed -n 's/^GL driver: *//p')
[[ $driver == zink* ]] || { echo "zink is not available (GL driver: $driver)" >&2; exit 1; }
"${zink[@]}" ctest --test-dir build --output-on-failure -j "$jobs" -LE 'soak|bench'

# The Windows DLLs of both plugins: cross-build, export and import check, then under Wine the host-interface
# checks of each, each one's frames compared with build/'s, and the effect's perf log with Windows paths.
./scripts/build-windows.sh

# The release packages as a user gets them: the zip's DLLs, licences and version resources; the .deb's files,
# Depends and lintian; fxhost run from the unpacked .deb rendering the demo. The DLLs are those built just above.
./scripts/check-packages.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_TOOLS=ON
cmake --build build-asan -j "$jobs"
# Leak checking stays off here: LeakSanitizer's stop-the-world crashes now and then while llvmpipe's
# worker threads run ("Tracer caught signal 11"), which would make the run flaky.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The soak already ran in the normal build; under the sanitizers it would take too long.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE soak

# The leak test again with LeakSanitizer on (about 30 s): llvmpipe without its rasteriser threads
# (LP_NUM_THREADS=0) and without the shader cache's writer thread, so LeakSanitizer's stop-the-world has
# only the test's own thread to stop. A leaked GL object fails the test's own name scan, a leaked allocation
# fails LeakSanitizer's report at exit. Should its stop-the-world still crash ("Tracer caught signal 11",
# LeakSanitizer's own fault, no leak report), the run is repeated, at most three times in all.
leak_log=$(mktemp)
for attempt in 1 2 3; do
  status=0
  LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    build-asan/tests/robustness_test --gtest_filter='Robustness.Instances*' >"$leak_log" 2>&1 || status=$?
  cat "$leak_log"
  if ((status == 0)); then break; fi
  if grep -q 'detected memory leaks' "$leak_log" || ! grep -q 'Tracer caught signal' "$leak_log" || ((attempt == 3)); then
    rm -f "$leak_log"
    exit "$status"
  fi
  echo "LeakSanitizer's stop-the-world crashed (attempt $attempt); running the leak test again" >&2
done
rm -f "$leak_log"

# Fuzzers (clang, libFuzzer) for a bounded time each from the checked-in seeds.
./scripts/fuzz.sh 60
