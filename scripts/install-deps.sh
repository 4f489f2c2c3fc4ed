#!/usr/bin/env bash
# Installs every Debian package the build, the tests and fxhost need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri mesa-vulkan-drivers
  glslang-tools
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev libpng-dev libflatbuffers-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavfilter-dev libavdevice-dev
  libopencv-video-dev
  libglfw3-dev libimgui-dev xvfb xauth
  liblo-dev librtmidi-dev
  fonts-dejavu-core
  locales
  lintian python3-pefile
)
. "$(dirname "$0")/apt-packages.sh"
ensure_packages "${packages[@]}"

# Real footage for fxhost's README example and docs picture: the cyclist clip g1.avi that Debian's
# python3-mecavideo ships (videos by Benoit Markey, CC-BY-SA 3.0). Only the clip is unpacked from the
# package, into out/footage/, so its Qt and its whole OpenCV are not installed.
footage="$(cd "$(dirname "$0")/.." && pwd)/out/footage"
if [ ! -f "$footage/g1.avi" ]; then
  if [ -f /usr/share/pymecavideo/data/video/g1.avi ]; then
    mkdir -p "$footage" && cp /usr/share/pymecavideo/data/video/g1.avi "$footage/"
  else
    tmp=$(mktemp -d)
    if (cd "$tmp" && apt-get download -qq python3-mecavideo 2>/dev/null) && dpkg-deb -x "$tmp"/python3-mecavideo_*.deb "$tmp/x"; then
      mkdir -p "$footage"
      cp "$tmp/x/usr/share/pymecavideo/data/video/g1.avi" "$footage/"
      cp "$tmp/x/usr/share/doc/python3-mecavideo/copyright" "$footage/COPYRIGHT.python3-mecavideo"
    else
      echo "install-deps: could not fetch python3-mecavideo; the real-footage example is unavailable" >&2
    fi
    rm -rf "$tmp"
  fi
fi

# The person-segmentation model the build embeds.
"$(dirname "$0")/fetch-model.sh"
