#!/usr/bin/env bash
# Installs every Debian package the build, the tests and fxhost need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  glslang-tools
  libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev libpng-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavfilter-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
