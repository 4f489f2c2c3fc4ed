#!/usr/bin/env bash
# Renders the README's pictures into docs/ with the fxhost of an existing build (default: build/).
# Usage: scripts/docs-pictures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
fx="${1:-build}/fxhost"
[ -x "$fx" ] || { echo "no $fx: build first (cmake --build build)" >&2; exit 1; }
mkdir -p out/docs

# Every sticker kind up close, from the effect's own shape code, and the picture the clippings are cut from.
"$fx" sheet --look stickers --columns 4 --size 300x300 --out docs/sticker_kinds.png
# A swinging arm: stickers dragged by the movement under each pixel tear; dragged per sticker they stay whole.
"$fx" sheet --look drag --size 640x360 --frame 20 --background "#141418" \
    --set Size=0.06 --set Amount=1 --set Cling=1 --set Debris=0 --out docs/sticker_drag.png
# The ten debris materials without stickers, on a dark ground, 1.5 s into the dance.
"$fx" sheet --vary "Material=Fragment,Solid,Leaf Paper,Water,Viscous,Gas Fire,Light,Sparks,Sand Dust,Digital" \
    --columns 5 --size 480x270 --frame 45 --background "#141418" --set Amount=0 --set Debris=1 \
    --out docs/debris_materials.png
# Eight frames of the swarm on the dancing demo figure, then with "Leaf Paper" debris and the studio relief.
"$fx" render --frames 48 --size 320x180 --out out/docs/swarm.mp4 --contact-sheet docs/glimmerdrift_contact_sheet.png
"$fx" render --frames 48 --size 320x180 --set Material="Leaf Paper" --set Debris=0.8 --set Studio_3D=0.8 \
    --out out/docs/studio.mp4 --contact-sheet docs/glimmerdrift_debris_studio_sheet.png
# Real footage, when scripts/install-deps.sh has unpacked it: the motion matte, and the matte beside the input it
# cuts out (Mix 0) and the result.
if [ -f out/footage/g1.avi ]; then
  "$fx" render -i out/footage/g1.avi --matte motion --background input \
      --size 320x240 --set Amount=0.9 --out out/docs/cyclist.mp4 --contact-sheet docs/fxhost_cyclist_sheet.png
  "$fx" sheet -i out/footage/g1.avi --matte motion --show-matte --vary Mix=0,1 --set Amount=0.9 \
      --size 320x240 --frame 10 --out docs/fxhost_cyclist_matte_sheet.png
else
  echo "no out/footage/g1.avi (scripts/install-deps.sh unpacks it): the cyclist pictures in docs/ left as they are" >&2
fi
# The live window with its panel, 40 frames into the demo, headless.
if command -v xvfb-run > /dev/null; then
  xvfb-run -a -s "-screen 0 1280x720x24" "$fx" live --frames 40 --screenshot docs/fxhost_live.png
else
  echo "no xvfb-run: docs/fxhost_live.png left as it is" >&2
fi
# Qel Alpha on a portrait (the public-domain astronaut of the tests): the matte tinted over the picture, the matte,
# and the cutout over a dark blue.
"$fx" sheet "${1:-build}/plugin/QelAlpha.so" -i tests/fixtures/people/astronaut_256x256.png --size 256x256 \
    --vary View=Overlay,Matte,Cutout --frame 0 --background "#203040" --out docs/alpha_portrait_sheet.png
# The cyclist clip through Qel Alpha (--matte neural) and the effect: over the cut-out and over the whole scene.
if [ -f out/footage/g1.avi ]; then
  "$fx" render -i out/footage/g1.avi --matte neural --size 320x240 --set Amount=0.9 \
      --out out/docs/alpha_cutout.webm --contact-sheet docs/fxhost_neural_cutout_sheet.png
  "$fx" render -i out/footage/g1.avi --matte neural --background input --size 320x240 --set Amount=0.9 \
      --out out/docs/alpha_scene.webm --contact-sheet docs/fxhost_neural_scene_sheet.png
fi
