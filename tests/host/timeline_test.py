#!/usr/bin/env python3
"""fmtprobe --timeline: the SVG parses, its time axis is in seconds, and its
marks are the source's: cues of a subtitle file, frames of an MP3 file, key
frames and bit rate of a transport stream."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

probe, lib, root = sys.argv[1:4]
samples = os.path.join(root, "samples")
SVG = "{http://www.w3.org/2000/svg}"
failures = []

# Key frames of the TS sample, from an independent reading:
#   ffprobe -v error -select_streams v -skip_frame nokey
#           -show_entries frame=pts_time -of csv samples/clip-h264-aac.eng.ts
TS_KEY_FRAMES_S = [1.48, 2.44, 3.40, 4.36, 5.32, 6.28, 7.24, 8.20, 9.16]


def frames_of(sample):
    done = subprocess.run([probe, "--lib", lib, "--json", sample, "--frames"], capture_output=True, text=True)
    return [f for f in json.loads(done.stdout)["sources"][0]["frames"] if "result" not in f]


def picture(sample, work):
    path = os.path.join(work, os.path.basename(sample) + ".svg")
    done = subprocess.run([probe, "--lib", lib, sample, "--timeline", path], capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"{sample}: exit {done.returncode}: {done.stderr}")
        return None
    return ET.parse(path).getroot()


def marks(svg, cls):
    return [e for e in svg.iter() if e.get("class") == cls]


def seconds_of(svg):
    """The x coordinate to seconds, read from the axis labels."""
    labels = [(float(e.get("x")), float(e.text)) for e in marks(svg, "x-label")]
    if len(labels) < 2:
        failures.append("fewer than two time labels")
        return lambda x: 0.0
    (x0, t0), (x1, t1) = labels[0], labels[-1]
    if not all(b[1] > a[1] and b[0] > a[0] for a, b in zip(labels, labels[1:])):
        failures.append(f"time labels not increasing: {labels}")
    return lambda x: t0 + (x - x0) * (t1 - t0) / (x1 - x0)


def near(a, b, tolerance):
    return abs(a - b) <= tolerance


with tempfile.TemporaryDirectory() as work:
    # Subtitles: one bar per cue, where the cue is.
    for name in ["movie.eng.srt", "sintel-opening.idx"]:
        sample = os.path.join(samples, name)
        svg = picture(sample, work)
        if svg is None:
            continue
        cues = frames_of(sample)
        bars = marks(svg, "cue")
        to_s = seconds_of(svg)
        if len(bars) != len(cues):
            failures.append(f"{name}: {len(bars)} cue bars for {len(cues)} cues")
        for bar, cue in zip(bars, cues):
            start, end = to_s(float(bar.get("x"))), to_s(float(bar.get("x")) + float(bar.get("width")))
            if not near(start, cue["pts_ms"] / 1000, 0.05):
                failures.append(f"{name}: bar at {start:.2f} s for a cue at {cue['pts_ms']} ms")
            if cue["duration_ms"] > 0 and not near(end - start, cue["duration_ms"] / 1000, 0.05):
                failures.append(f"{name}: bar of {end - start:.2f} s for a cue of {cue['duration_ms']} ms")

    # MP3: one bar per frame, the largest frame the tallest bar.
    sample = os.path.join(samples, "tone.mp3")
    svg = picture(sample, work)
    if svg is not None:
        frames = frames_of(sample)
        bars = marks(svg, "frame")
        if len(bars) != len(frames):
            failures.append(f"tone.mp3: {len(bars)} frame bars for {len(frames)} frames")
        elif bars:
            heights = [float(b.get("height")) for b in bars]
            sizes = [f["size"] for f in frames]
            if heights.index(max(heights)) != sizes.index(max(sizes)):
                failures.append("tone.mp3: the tallest bar is not the largest frame")

    # Transport stream: every key frame at its time, a bit rate between them.
    sample = os.path.join(samples, "clip-h264-aac.eng.ts")
    svg = picture(sample, work)
    if svg is not None:
        to_s = seconds_of(svg)
        keys = sorted(to_s(float(k.get("x1"))) for k in marks(svg, "keyframe"))
        if len(keys) != len(TS_KEY_FRAMES_S) or not all(
                near(a, b, 0.05) for a, b in zip(keys, TS_KEY_FRAMES_S)):
            failures.append(f"ts: key frames at {[round(k, 2) for k in keys]}, expected {TS_KEY_FRAMES_S}")
        rate = marks(svg, "bitrate")
        points = rate[0].get("points").split() if rate else []
        if len(points) != 2 * (len(TS_KEY_FRAMES_S) - 1):
            failures.append(f"ts: bit rate line of {len(points)} points")
        span = marks(svg, "span")
        if len(span) != 1 or not near(to_s(float(span[0].get("x"))), 1.48, 0.05):
            failures.append("ts: the source's span does not start at its start time")

for failure in failures:
    print("FAIL:", failure)
print(f"timeline: {len(failures)} failed")
sys.exit(1 if failures else 0)
