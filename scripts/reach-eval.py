#!/usr/bin/python3
"""Measures Qel Alpha's "Reach" on real footage: how many of the people at each distance its "Neural" matte finds.

The clip is OpenCV's fixed-camera pedestrian clip `vtest.avi` (Debian's opencv-doc package). The reference matte
does not use the network: the difference of each frame from a clean plate, the per-pixel median of frames sampled
across the whole clip, in which the walkers do not stay. Three views of the clip at 640x360 put its people at
several heights: the wide shot (about 10-25 % of the frame height), and crops zoomed 2x and 3x (30-60 %).

For each reach it writes the mattes with `fxhost matte --matte neural` and prints, in Markdown:
- per person-height class (<20 %, 20-30 %, 30-45 %, >45 % of the frame height): the people found (at least half of
  a person's pixels in the matte), the pixel recall and the precision of the matte's parts near those people;
- per view: IoU, flicker (the mean change between consecutive frames of a still picture, in 1/255) and cost
  (milliseconds per frame on this machine, and network runs per frame).
It also writes the side-by-side picture of the README (the wide shot at "Near" and at "Stage").

Usage: scripts/reach-eval.py [--build build] [--frames 40] [--out out/reach-eval] [--picture docs/reach_near_stage.png]
                             [--reaches Near,Stage,Far] [--set NAME=VALUE ...]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

try:
    import cv2
    import numpy as np
except ImportError:
    sys.exit("reach-eval needs Debian's python3-opencv and python3-numpy: sudo apt-get install python3-opencv")

REACHES = ["Near", "Stage", "Far"]
RUNS_PER_FRAME = {"Near": 1, "Stage": 3, "Far": 5}
CLASSES = [(0.0, 0.2, "under 20 %"), (0.2, 0.3, "20-30 %"), (0.3, 0.45, "30-45 %"), (0.45, 9.0, "over 45 %")]
SIZE = (640, 360)
# Crops of the 768x576 clip (x, y, w, h), each scaled to 640x360, and the first frames of the segments measured.
VIEWS = {"wide": (0, 72, 768, 432), "mid": (120, 110, 384, 216), "close": (150, 130, 256, 144)}
SEGMENTS = [250, 550]
BAND = 2  # pixels around a reference outline that count for neither side
MIN_AREA = 150  # reference parts smaller than this (at 768x576) are noise, not people


def fetch_clip(cache):
    clip = os.path.join(cache, "usr/share/doc/opencv-doc/examples/data/vtest.avi")
    if os.path.exists(clip):
        return clip
    os.makedirs(cache, exist_ok=True)
    subprocess.run(["apt-get", "download", "opencv-doc"], cwd=cache, check=True)
    deb = [f for f in os.listdir(cache) if f.startswith("opencv-doc_") and f.endswith(".deb")][0]
    subprocess.run(["dpkg-deb", "-x", os.path.join(cache, deb), cache], check=True)
    return clip


def read_clip(clip):
    cap = cv2.VideoCapture(clip)
    frames = []
    while True:
        ok, frame = cap.read()
        if not ok:
            break
        frames.append(frame)
    if not frames:
        sys.exit(f"reach-eval: no frames in {clip}")
    return np.stack(frames)


def reference(frame, plate):
    d = np.linalg.norm(frame.astype(np.float32) - plate, axis=2)
    m = (d > 40).astype(np.uint8)
    m = cv2.morphologyEx(m, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8))
    m = cv2.morphologyEx(m, cv2.MORPH_CLOSE, np.ones((7, 7), np.uint8))
    n, labels, stats, _ = cv2.connectedComponentsWithStats(m)
    out = np.zeros_like(m)
    for k in range(1, n):
        if stats[k, cv2.CC_STAT_AREA] >= MIN_AREA:
            out[labels == k] = 255
    return out


def crop(picture, view, interpolation):
    x, y, w, h = VIEWS[view]
    return cv2.resize(picture[y:y + h, x:x + w], SIZE, interpolation=interpolation)


def write_views(frames, plate, frame_count, work):
    """The views' frames as PNG sequences, their references, and a still of each for the flicker."""
    refs = {}
    for view in VIEWS:
        folder = os.path.join(work, view)
        os.makedirs(folder, exist_ok=True)
        refs[view] = []
        for s, first in enumerate(SEGMENTS):
            seg = os.path.join(folder, f"seg{s}")
            os.makedirs(seg, exist_ok=True)
            for k in range(frame_count):
                frame = frames[first + k]
                cv2.imwrite(os.path.join(seg, f"f_{k + 1:04d}.png"), crop(frame, view, cv2.INTER_AREA))
                r = crop(reference(frame, plate), view, cv2.INTER_AREA)
                refs[view].append((r > 127).astype(np.uint8))
        cv2.imwrite(os.path.join(folder, "still.png"), crop(frames[SEGMENTS[0]], view, cv2.INTER_AREA))
    return refs


def run_matte(fxhost, reach, source, out, frames, settings=()):
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    extra = [a for setting in settings for a in ("--set", setting)]
    subprocess.run([fxhost, "matte", "-i", source, "--matte", "neural", "--set", f"Reach={reach}", *extra, "--frames",
                    str(frames), "--out", os.path.join(out, "m_%04d.png")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    # fxhost numbers its frames from 0.
    mattes = [cv2.imread(os.path.join(out, f"m_{k:04d}.png"), cv2.IMREAD_GRAYSCALE) for k in range(frames)]
    if any(m is None for m in mattes):
        sys.exit(f"reach-eval: fxhost wrote fewer than {frames} mattes into {out}")
    return mattes, seconds


def band(ref):
    kernel = np.ones((2 * BAND + 1, 2 * BAND + 1), np.uint8)
    return cv2.dilate(ref, kernel) - cv2.erode(ref, kernel)


def height_class(h):
    for i, (low, high, _) in enumerate(CLASSES):
        if low <= h < high:
            return i
    return len(CLASSES) - 1


class Tally:
    def __init__(self):
        self.people = [0] * len(CLASSES)
        self.found = [0] * len(CLASSES)
        self.ref_pixels = [0] * len(CLASSES)
        self.hit_pixels = [0] * len(CLASSES)
        self.matte_pixels = [0] * len(CLASSES)
        self.true_pixels = [0] * len(CLASSES)
        self.inter = 0
        self.union = 0

    def add(self, ref, matte):
        care = band(ref) == 0
        found = (matte > 127).astype(np.uint8)
        self.inter += int(np.sum((ref == 1) & (found == 1) & care))
        self.union += int(np.sum(((ref == 1) | (found == 1)) & care))
        n, labels, stats, _ = cv2.connectedComponentsWithStats(ref)
        person_class = {}
        for k in range(1, n):
            c = height_class(stats[k, cv2.CC_STAT_HEIGHT] / SIZE[1])
            person_class[k] = c
            inside = (labels == k) & care
            pixels = int(np.sum(inside))
            hits = int(np.sum(inside & (found == 1)))
            self.people[c] += 1
            self.found[c] += 1 if pixels > 0 and hits * 2 >= pixels else 0
            self.ref_pixels[c] += pixels
            self.hit_pixels[c] += hits
        # Each part of the matte counts towards the class of the person it overlaps most, or its own height's.
        m, parts, mstats, _ = cv2.connectedComponentsWithStats(found)
        for k in range(1, m):
            part = (parts == k) & care
            under = labels[part]
            people = under[under > 0]
            if people.size:
                c = person_class[int(np.bincount(people).argmax())]
            else:
                c = height_class(mstats[k, cv2.CC_STAT_HEIGHT] / SIZE[1])
            self.matte_pixels[c] += int(np.sum(part))
            self.true_pixels[c] += int(np.sum(part & (ref == 1)))

    def merge(self, other):
        for name in ("people", "found", "ref_pixels", "hit_pixels", "matte_pixels", "true_pixels"):
            mine, theirs = getattr(self, name), getattr(other, name)
            for i in range(len(CLASSES)):
                mine[i] += theirs[i]
        self.inter += other.inter
        self.union += other.union


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def flicker(mattes):
    steady = [m.astype(np.float32) for m in mattes[4:]]
    return float(np.mean([np.mean(np.abs(a - b)) for a, b in zip(steady[1:], steady[:-1])]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--out", default="out/reach-eval")
    parser.add_argument("--picture", default="docs/reach_near_stage.png")
    parser.add_argument("--reaches", default=",".join(REACHES), help="the reaches to measure, e.g. Near,Stage")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="another of Qel Alpha's parameters for every run, e.g. Smooth=0")
    args = parser.parse_args()
    fxhost = os.path.abspath(os.path.join(args.build, "fxhost"))
    if not os.access(fxhost, os.X_OK):
        sys.exit(f"reach-eval: no {fxhost}: build first")
    frames = read_clip(fetch_clip(os.path.join(args.out, "clip")))
    plate = np.median(frames[::8].astype(np.float32), axis=0)
    work = os.path.join(args.out, "views")
    refs = write_views(frames, plate, args.frames, work)

    reaches = args.reaches.split(",")
    results = {}
    for reach in reaches:
        total = Tally()
        per_view = {}
        for view in VIEWS:
            tally = Tally()
            seconds = 0.0
            for s in range(len(SEGMENTS)):
                source = os.path.join(work, view, f"seg{s}", "f_%04d.png")
                mattes, took = run_matte(fxhost, reach, source, os.path.join(args.out, reach, view, f"seg{s}"),
                                         args.frames, args.set)
                seconds += took
                for k, matte in enumerate(mattes):
                    tally.add(refs[view][s * args.frames + k], matte)
            still, _ = run_matte(fxhost, reach, os.path.join(work, view, "still.png"),
                                 os.path.join(args.out, reach, view, "still"), 24, args.set)
            per_view[view] = {"iou": ratio(tally.inter, tally.union), "flicker": f"{flicker(still):.2f}",
                              "precision": ratio(sum(tally.true_pixels), sum(tally.matte_pixels)),
                              "recall": ratio(sum(tally.hit_pixels), sum(tally.ref_pixels)),
                              "ms": f"{1000 * seconds / (len(SEGMENTS) * args.frames):.0f}"}
            total.merge(tally)
        results[reach] = (total, per_view)

    print("| reach | height | people found | pixel recall | precision |")
    print("|---|---|---|---|---|")
    for reach in reaches:
        t = results[reach][0]
        for i, (_, _, name) in enumerate(CLASSES):
            print(f"| {reach} | {name} | {t.found[i]} of {t.people[i]} | {ratio(t.hit_pixels[i], t.ref_pixels[i])} | "
                  f"{ratio(t.true_pixels[i], t.matte_pixels[i])} |")
        print(f"| {reach} | all | {sum(t.found)} of {sum(t.people)} | {ratio(sum(t.hit_pixels), sum(t.ref_pixels))} "
              f"| {ratio(sum(t.true_pixels), sum(t.matte_pixels))} |")
    print()
    print("| reach | view | pixel recall | precision | IoU | flicker (1/255) | ms per frame (this machine) | "
          "network runs per frame |")
    print("|---|---|---|---|---|---|---|---|")
    for reach in reaches:
        t, per_view = results[reach]
        for view, v in per_view.items():
            print(f"| {reach} | {view} | {v['recall']} | {v['precision']} | {v['iou']} | {v['flicker']} | {v['ms']} | "
                  f"{RUNS_PER_FRAME[reach]} |")
        print(f"| {reach} | all | | | {ratio(t.inter, t.union)} | | | |")
    if "Near" not in reaches or "Stage" not in reaches:
        return

    # The README's picture: the wide shot, its matte at "Near" and at "Stage", for one frame.
    k = args.frames // 2
    shot = cv2.imread(os.path.join(work, "wide", "seg0", f"f_{k:04d}.png"))
    mattes = [cv2.imread(os.path.join(args.out, r, "wide", "seg0", f"m_{k - 1:04d}.png")) for r in ("Near", "Stage")]
    panels = []
    for label, matte in zip(("Near", "Stage"), mattes):
        tinted = shot.copy()
        green = np.zeros_like(shot)
        green[:] = (80, 230, 25)
        a = (matte.astype(np.float32) / 255.0) * 0.6
        tinted = (shot * (1 - a) + green * a).astype(np.uint8)
        cv2.putText(tinted, f"Reach: {label}", (12, 30), cv2.FONT_HERSHEY_SIMPLEX, 0.8, (255, 255, 255), 2)
        panels.append(tinted)
    picture = np.hstack(panels)
    if args.picture:
        os.makedirs(os.path.dirname(args.picture) or ".", exist_ok=True)
        ok, data = cv2.imencode(".png", picture)
        temporary = args.picture + ".tmp"
        with open(temporary, "wb") as f:
            f.write(data.tobytes())
        os.replace(temporary, args.picture)


if __name__ == "__main__":
    main()
