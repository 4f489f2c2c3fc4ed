#!/usr/bin/env bash
# Fetches Debian's glew source package into a folder for the Windows build (its tarball ships src/glew.c).
# apt works from a deb-src list and package lists kept under that folder; the system's apt configuration
# is left as it is. Prints the unpacked source tree's path.
set -euo pipefail
dest=${1:?usage: fetch-glew-source.sh DEST_DIR}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
existing=$(find "$dest" -maxdepth 3 -path '*/src/glew.c' -print -quit 2>/dev/null || true)
if [ -n "$existing" ]; then
  dirname "$(dirname "$existing")"
  exit 0
fi
apt_dir="$dest/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $suite main" > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" update -qq >&2
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only -qq glew >&2)
dsc=$(ls "$dest"/glew_*.dsc | head -n 1)
(cd "$dest" && dpkg-source --no-check -x "$dsc" >&2)
found=$(find "$dest" -maxdepth 3 -path '*/src/glew.c' -print -quit)
if [ -z "$found" ]; then
  echo "fetch-glew-source: no src/glew.c in the unpacked glew source" >&2
  exit 1
fi
dirname "$(dirname "$found")"
