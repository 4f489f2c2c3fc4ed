#!/usr/bin/env bash
# Installs what the project needs, builds the plugin and fxhost, renders the demo figure
# through the effect into out/, and lists the plugin's parameters.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
./build/fxhost render --frames 48 --size 320x180 --out out
./build/fxhost info
