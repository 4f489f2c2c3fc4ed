#!/usr/bin/env bash
# Cross-builds the 64-bit Windows DLLs of both plugins (build-windows/plugin/QelGlimmerdrift.dll and
# QelAlpha.dll), checks their exports and imports, and proves them under Wine: the host-interface checks without
# a display, then a 4.1 core context over Xvfb + Mesa llvmpipe rendering frames that are compared with the Linux
# build's frames, and (the effect only; Qel Alpha keeps no performance log) the performance log and pass timing
# with Windows paths.
#   scripts/build-windows.sh            build, check the DLL, run everything under Wine
#   scripts/build-windows.sh --no-wine  build and check the DLL only
# The segmentation model is fetched when missing (scripts/fetch-model.sh); its tables are converted by a netconv
# built for this machine (build-windows/netconv-host).
# The Linux comparison needs build/winhost_compare (scripts/test.sh builds it first); without it that step is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
run_wine=1
[ "${1:-}" = "--no-wine" ] && run_wine=0

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev cmake ninja-build
  g++ libflatbuffers-dev)
[ $run_wine -eq 1 ] && packages+=(wine wine64 xvfb xauth libgl1-mesa-dri libglx-mesa0 g++ libpng-dev)
. "$root/scripts/apt-packages.sh"
ensure_packages "${packages[@]}"

step() { echo "== build-windows: $*"; }

step "segmentation model"
scripts/fetch-model.sh

step "GLEW source"
glew_src=$(scripts/fetch-glew-source.sh "$out/glew-src")

# The cross build cannot run a Windows netconv to convert the segmentation model: build one for this machine.
step "netconv for this machine"
cmake -S tools/netconv -B "$out/netconv-host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/netconv-host" -j 2 --target netconv

step "cross-build"
toolchain=()
[ -f "$out/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$out" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF -DQEL_GLEW_SOURCE_DIR="$glew_src" \
  -DQEL_NETCONV="$out/netconv-host/netconv" >/dev/null
cmake --build "$out" -j 2
plugins=(QelGlimmerdrift QelAlpha)
winhost=$out/winhost/winhost.exe

step "exports and imports"
for plugin in "${plugins[@]}"; do
  scripts/check-dll-interface.sh "$out/plugin/$plugin.dll"
done
# The checker must reject a module with the wrong interface: winhost.exe exports nothing.
if scripts/check-dll-interface.sh "$winhost" >/dev/null 2>&1; then
  echo "build-windows: the interface check accepted winhost.exe, so it checks nothing" >&2
  exit 1
fi

[ $run_wine -eq 1 ] || exit 0

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Holds Mesa to exactly the platform the plugin declares.
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "Wine prefix"
  # Made with a display: a prefix first booted without one cannot open windows later.
  xvfb-run -a -s "-screen 0 640x480x24" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wine_noise='wine32 is missing\|multiarch needs\|dpkg --add-arch\|apt-get install wine32'

for plugin in "${plugins[@]}"; do
  step "host-interface checks of $plugin under Wine, no display"
  env -u DISPLAY wine "$winhost" check "$(winepath -w "$out/plugin/$plugin.dll" 2>/dev/null)" \
    2> >(grep -v "$wine_noise" >&2)
done
# The server outlives its last client for a few seconds and would keep the display-less desktop; the
# GL runs need a fresh one that finds the X display.
wineserver -w
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

size=160x90
frames=8
# What each plugin renders: the effect with its swarm, debris and studio relief; Qel Alpha with its network
# ("Method" Neural, the default) on the demo figure, in the "Matte" view so that the matte itself is compared.
declare -A sets=(
  [QelGlimmerdrift]="--set Amount=0.9 --set Size=0.06 --set Studio_3D=0.5"
  [QelAlpha]="--set View=1"
)
profile=$out/perf-profile
win_profile=$(winepath -w "$profile")
# Every wine command started without a display (winepath too) leaves a server whose desktop has no
# window driver; a windowed run that joins it fails with "CreateWindowEx failed". Start clean.
fresh_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
# render_win PLUGIN WINDOWS_DLL WINDOWS_FRAMES_DIR
render_win() {
  fresh_server
  FX_DEMO_CLOCK=1 xvfb-run -a -s "-screen 0 640x480x24" \
    wine "$winhost" render "$2" --size $size --frames $frames --fps 30 --out "$3" \
    ${sets[$1]} 2> >(grep -v "$wine_noise" >&2)
}
linux_build=${QEL_LINUX_BUILD:-build}
for plugin in "${plugins[@]}"; do
  frames_dir=$out/frames-win/$plugin
  rm -rf "$frames_dir"
  mkdir -p "$frames_dir"
  step "render $plugin under Wine with a 4.1 core context (Xvfb, llvmpipe)"
  win_dll=$(winepath -w "$out/plugin/$plugin.dll")
  win_frames=$(winepath -w "$frames_dir")
  # On a freshly made prefix the first windowed start can race the server that wineboot left behind
  # ("CreateWindowEx failed"): one retry with a fresh server.
  if ! render_win "$plugin" "$win_dll" "$win_frames"; then
    echo "build-windows: retrying the Wine render once with a fresh wineserver" >&2
    render_win "$plugin" "$win_dll" "$win_frames"
  fi
  wineserver -w

  if [ -x "$linux_build/winhost_compare" ]; then
    step "$plugin compared with the Linux build's frames for the same input, parameters and host times"
    # Both sides run the same Mesa llvmpipe and match bit for bit here; the limits leave room only for the
    # CPU-side drawing of the input (msvcrt's libm against glibc's) and are tight enough that a change of
    # the effect's Amount from 0.9 to 0.85 fails them, and so does one of Qel Alpha's Threshold from 0.5 to 0.45
    # or its Softness from 0.3 to 0.25.
    FX_DEMO_CLOCK=1 "$linux_build/winhost_compare" "$linux_build/plugin/$plugin.so" "$frames_dir" --size $size \
      --frames $frames --fps 30 --max-mean 0.02 --max-bad-percent 0.02 --bad-diff 8 ${sets[$plugin]} 2>/dev/null
  else
    echo "build-windows: $linux_build/winhost_compare not built; skipping the comparison with the Linux frames"
  fi
done

# Qel Alpha writes no performance log and times no passes: this step is the effect's only.
dll=$out/plugin/QelGlimmerdrift.dll
win_dll=$(winepath -w "$dll")
step "performance log and pass timing with Windows paths"
rm -rf "$profile"
mkdir -p "$profile/Documents/QelFX"
touch "$profile/Documents/QelFX/perf_on"
fresh_server
xvfb-run -a -s "-screen 0 640x480x24" \
  wine "$winhost" render "$win_dll" --size $size --frames 30 --min-seconds 7 \
  --env "USERPROFILE=$win_profile" --env FX_PASS_TIMES=1 \
  >"$out/perf-stdout.txt" 2>"$out/perf-stderr.txt" || { cat "$out/perf-stdout.txt" "$out/perf-stderr.txt"; exit 1; }
wineserver -w
grep -q "checks passed, 0 failed" "$out/perf-stdout.txt"
if ! grep -q "^passes ms: stab " "$out/perf-stderr.txt"; then
  echo "build-windows: no pass-timing line on standard error" >&2
  exit 1
fi
log=$profile/Documents/QelFX/perf.log
if [ ! -s "$log" ]; then
  echo "build-windows: no perf.log in $profile/Documents/QelFX" >&2
  exit 1
fi
grep -m1 "^passes ms:" "$out/perf-stderr.txt"
echo "perf.log: $(head -n 1 "$log")"
step "done: ${plugins[*]/%/.dll} in $out/plugin"
