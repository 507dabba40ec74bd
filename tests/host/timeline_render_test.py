#!/usr/bin/env python3
"""fmtprobe --timeline as a browser draws it: headless Chromium lays out the
pictures of a transport stream, an MP3 file, an IDX file and a SubRip file
with overlapping cues, and a script in the page measures what a reader sees:
a legend inside the picture that covers no mark, entries that do not run
into each other, a tooltip on every mark, key frames as short ticks clear of
the bit-rate line, overlapping cues in lanes of their own, and the start of a
stream that starts after 0 s marked.  Skipped (exit 77) without Chromium."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

probe, lib, root = sys.argv[1:4]
samples = os.path.join(root, "samples")
SKIPPED = 77

chromium = next((c for c in (os.environ.get("CHROMIUM"), shutil.which("chromium"), shutil.which("chromium-browser"))
                 if c and os.access(c, os.X_OK)), None)
if chromium is None:
    print("timeline render: skipped, chromium is not installed")
    sys.exit(SKIPPED)

# Cues 1 to 3 overlap (1-5 s, 2-3 s, 2.5-6 s): three lanes; cue 4 fits the first again.
OVERLAPPING_SRT = (
    "1\n00:00:01,000 --> 00:00:05,000\nlong one\n\n"
    "2\n00:00:02,000 --> 00:00:03,000\nshort & <b>bold</b>\n\n"
    "3\n00:00:02,500 --> 00:00:06,000\nthird\n\n"
    "4\n00:00:07,000 --> 00:00:08,000\nlast\n\n")

MEASURE = r"""
<pre id="result"></pre>
<script>
function box(e) { const r = e.getBoundingClientRect(); return {l: r.left, t: r.top, r: r.right, b: r.bottom}; }
function overlap(a, b) {
  return Math.max(0, Math.min(a.r, b.r) - Math.max(a.l, b.l)) * Math.max(0, Math.min(a.b, b.b) - Math.max(a.t, b.t));
}
const MARKS = ["cue", "frame", "keyframe", "span", "bitrate-step", "start"];
const out = {};
for (const pic of document.querySelectorAll("div.picture")) {
  const svg = pic.querySelector("svg");
  const r = {};
  r.svg = box(svg);
  const legend = svg.querySelector("g.legend");
  r.legend = legend ? box(legend) : null;
  r.legendEntries = [...svg.querySelectorAll("g.legend-entry")].map(box);
  r.legendTexts = [...svg.querySelectorAll("g.legend-entry text")].map(t => t.textContent);
  const marks = MARKS.flatMap(c => [...svg.querySelectorAll("." + c)]);
  r.marks = marks.length;
  r.untitled = marks.filter(m => { const t = m.querySelector(":scope > title"); return !t || !t.textContent.trim(); })
                    .map(m => m.getAttribute("class"));
  r.legendOverMarks = legend ? marks.filter(m => overlap(box(legend), box(m)) > 0).length : 0;
  r.ticks = [...svg.querySelectorAll(".keyframe")].map(box);
  const rate = svg.querySelector("polyline.bitrate");
  r.bitrate = rate ? box(rate) : null;
  r.cues = [...svg.querySelectorAll("rect.cue")].map(box);
  const start = svg.querySelector(".start");
  r.start = start ? {text: start.textContent, box: box(start.querySelector("line"))} : null;
  const span = svg.querySelector(".span");
  r.span = span ? box(span) : null;
  r.xLabels = [...svg.querySelectorAll(".x-label")].map(t => ({x: box(t), text: t.textContent}));
  out[pic.id] = r;
}
document.getElementById("result").textContent = JSON.stringify(out);
</script>
"""


def svg_of(source, path):
    done = subprocess.run([probe, "--lib", lib, source, "--timeline", path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"FAIL: fmtprobe {source} --timeline: exit {done.returncode}: {done.stderr}")
    return re.sub(r"^<\?xml[^>]*\?>\s*", "", open(path, encoding="utf-8").read())


def rendered(pictures, work):
    page = os.path.join(work, "page.html")
    with open(page, "w", encoding="utf-8") as out:
        out.write("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body style='margin:0'>\n")
        for name, svg in pictures.items():
            out.write(f"<div class='picture' id='{name}'>{svg}</div>\n")
        out.write(MEASURE + "</body></html>\n")
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(work, 'profile')}",
               "--window-size=1000,2000", "--dump-dom", "file://" + page]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    found = re.search(r'<pre id="result">(.*?)</pre>', done.stdout, re.S)
    if not found or not found.group(1).strip():
        sys.exit(f"FAIL: chromium measured nothing (exit {done.returncode}): {done.stderr[-500:]}")
    return json.loads(found.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">"))


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def inside(inner, outer):
    return inner["l"] >= outer["l"] - 0.5 and inner["r"] <= outer["r"] + 0.5 and \
        inner["t"] >= outer["t"] - 0.5 and inner["b"] <= outer["b"] + 0.5


def area(a, b):
    return max(0, min(a["r"], b["r"]) - max(a["l"], b["l"])) * max(0, min(a["b"], b["b"]) - max(a["t"], b["t"]))


with tempfile.TemporaryDirectory() as work:
    srt = os.path.join(work, "overlap.srt")
    open(srt, "w").write(OVERLAPPING_SRT)
    sources = {"ts": os.path.join(samples, "clip-h264-aac.eng.ts"), "mp3": os.path.join(samples, "tone.mp3"),
               "idx": os.path.join(samples, "sintel-opening.idx"), "srt": srt}
    measured = rendered({name: svg_of(source, os.path.join(work, name + ".svg")) for name, source in sources.items()},
                        work)

for name, r in measured.items():
    # Every picture: a legend inside it, over no mark, its entries apart.
    check(r["legend"] is not None and r["legendEntries"], f"{name}: no legend")
    if r["legend"]:
        check(inside(r["legend"], r["svg"]), f"{name}: the legend {r['legend']} lies outside the picture {r['svg']}")
        check(r["legendOverMarks"] == 0, f"{name}: the legend covers {r['legendOverMarks']} marks")
    entries = r["legendEntries"]
    check(all(area(a, b) == 0 for i, a in enumerate(entries) for b in entries[i + 1:]),
          f"{name}: legend entries run into each other: {r['legendTexts']}")
    # A tooltip on every mark.
    check(r["marks"] > 0, f"{name}: no marks drawn")
    check(not r["untitled"], f"{name}: marks without a tooltip: {sorted(set(r['untitled']))}")

ts = measured["ts"]
check(len(ts["ticks"]) == 9, f"ts: {len(ts['ticks'])} key-frame ticks, expected 9")
picture_height = ts["svg"]["b"] - ts["svg"]["t"]
check(all(t["b"] - t["t"] <= 0.05 * picture_height for t in ts["ticks"]),
      f"ts: key frames drawn as lines {max(t['b'] - t['t'] for t in ts['ticks']):.0f} px tall, not ticks")
if ts["bitrate"] and ts["ticks"]:
    check(max(t["b"] for t in ts["ticks"]) < ts["bitrate"]["t"], "ts: key-frame ticks reach the bit-rate line")
check(ts["start"] is not None and "1.480 s" in ts["start"]["text"], f"ts: the start is not marked: {ts['start']}")
if ts["start"] and ts["span"]:
    check(abs(ts["start"]["box"]["l"] - ts["span"]["l"]) <= 2, "ts: the start mark is not where the stream starts")
check(any(label["text"] == "0" for label in ts["xLabels"]), "ts: the axis does not start at 0 (the mark proves nothing)")
check(any("key frames" in t for t in ts["legendTexts"]) and any("bit rate" in t for t in ts["legendTexts"]),
      f"ts: the legend does not name key frames and bit rate: {ts['legendTexts']}")

srt = measured["srt"]
cues = srt["cues"]
check(len(cues) == 4, f"srt: {len(cues)} cue bars, expected 4")
check(all(area(a, b) == 0 for i, a in enumerate(cues) for b in cues[i + 1:]), "srt: overlapping cues drawn over each other")
check(len({round(c["t"]) for c in cues}) == 3, f"srt: cues in {len({round(c['t']) for c in cues})} lanes, expected 3")
check(any("3 lanes" in t for t in srt["legendTexts"]), f"srt: the legend does not tell the lanes: {srt['legendTexts']}")
check(measured["idx"]["start"] is None and measured["mp3"]["start"] is None,
      "a source that starts at 0 s got a start mark")

for failure in failures:
    print("FAIL:", failure)
print(f"timeline render: {len(failures)} failed")
sys.exit(1 if failures else 0)
