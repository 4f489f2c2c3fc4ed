#!/usr/bin/env bash
# Installs what the project needs, builds the plugin and fxhost, renders the demo figure
# through the effect into out/ (an MP4 and contact sheets), and lists the plugin's parameters.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p out
./build/fxhost render --frames 48 --size 320x180 --out out/demo.mp4 --contact-sheet out/demo_contact_sheet.png
./build/fxhost sheet --vary Amount=0.3,0.6,0.9 --vary Size=0.02,0.05 --size 192x108 --frame 24 --out out/demo_amount_size_sheet.png
./build/fxhost info
