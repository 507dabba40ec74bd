#!/usr/bin/env python3
"""fmtprobe --json: one shape whatever the number of inputs, checked against
the output schema the build writes (from host/fmtprobe/output.schema.json.in),
and nothing but JSON on standard output.
fmtprobe_json_test.py FMTPROBE LIB ROOT SCHEMA"""
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

probe, lib, root, schema_path = sys.argv[1:5]
samples = os.path.join(root, "samples")
schema = json.load(open(schema_path))
validator = jsonschema.Draft7Validator(schema)
failures = []


def run(*args):
    done = subprocess.run([probe, "--lib", lib, "--json", *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def check(name, document):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for error in errors[:3]:
        failures.append(f"{name}: {'/'.join(map(str, error.path))}: {error.message[:200]}")
    return not errors


def parsed(name, stdout):
    try:
        return json.loads(stdout)
    except json.JSONDecodeError as error:
        failures.append(f"{name}: standard output is not JSON ({error}): {stdout[:200]!r}")
        return None


# Every golden dump has the shape.
golden_dir = os.path.join(root, "tests/golden")
for name in sorted(os.listdir(golden_dir)):
    check(name, json.load(open(os.path.join(golden_dir, name))))

# Live runs: one URL, several, a failure among them, metadata, seeks, a failed Read.
header = open(os.path.join(root, "include/format/fmt_plugin.h")).read()
version = int(re.search(r"#define FMT_VERSION (0x[0-9A-Fa-f]+)u", header).group(1), 16)
runs = [
    ([f"{samples}/tone.mp3"], 0),
    ([f"{samples}/tone.mp3", f"{samples}/movie.eng.srt", "--frames=2"], 0),
    ([f"{samples}/movie.eng.srt", f"{samples}/no-such.srt"], 1),
    ([f"{samples}/tone.mp3", "--metadata", "--seek", "1000", "--seek", "2000"], 0),
    ([f"{samples}/clip-h264-aac.eng.ts", "--seek", "3000", "--frames=1"], 0),
    ([f"{samples}/movie.kor.smi", "--frames"], 0),
    ([os.path.join(root, "tests/fixtures/ts/hevc_two_programs.ts"), "--seek", "3000,258", "--frames=1"], 0),
]
for args, want in runs:
    name = " ".join(os.path.basename(a) for a in args)
    status, stdout, _ = run(*args)
    document = parsed(name, stdout)
    if status != want:
        failures.append(f"{name}: exit {status}, expected {want}")
    if document is None or not check(name, document):
        continue
    urls = [a for a in args if a.startswith(samples) or a.endswith(".ts")]
    if [s["url"] for s in document["sources"]] != urls:
        failures.append(f"{name}: sources {[s['url'] for s in document['sources']]} for {urls}")
    if document["library"]["version"] != version:
        failures.append(f"{name}: library version {document['library']['version']:#x}, header {version:#x}")

# A seek without a PID on an audio-only transport stream follows its audio
# (programme 0's first audio PID, 0x100), as one with the PID given does.
audio_only = os.path.join(root, "tests/fixtures/ts/audio_only_ac3.ts")
for args in (["--seek", "3000"], ["--seek", "3000,256"]):
    name = "audio_only_ac3.ts " + " ".join(args)
    status, stdout, _ = run(audio_only, *args, "--frames=1")
    document = parsed(name, stdout)
    if document is None or not check(name, document):
        continue
    seek = document["sources"][0]["seeks"][0]
    if seek["result"] != 0 or [f["pid"] for f in seek["frames"]] != [256]:
        failures.append(f"{name}: result {seek['result']}, frames of PIDs {[f['pid'] for f in seek['frames']]}")

# The summary prints the audio parameters the record holds, whatever the
# library fills: a number where it set one, "unknown" where it left zero.
def known(value, unit):
    return f"{value} {unit}" if value else "unknown"


for ts in (f"{samples}/clip-h264-aac.eng.ts", audio_only):
    status, stdout, _ = run(ts)
    document = parsed(ts, stdout)
    if document is None:
        continue
    summary = subprocess.run([probe, "--lib", lib, ts], capture_output=True, text=True).stdout
    streams = document["sources"][0]["programs"][0]["audio"]
    if not streams:
        failures.append(f"{os.path.basename(ts)}: no audio stream to compare")
    for audio in streams:
        bits = f", {audio['bits_per_sample']} bits per sample" if audio["bits_per_sample"] else ""
        line = (f"audio pid {audio['pid']}: {audio['codec']}, sample rate {known(audio['sample_rate'], 'Hz')}, "
                f"channels {audio['channels'] or 'unknown'}{bits}, bit rate {known(audio['bitrate_kbps'], 'kbit/s')}")
        if line not in summary:
            failures.append(f"{os.path.basename(ts)}: the summary does not say '{line}':\n{summary}")

# The schema refuses what the old output looked like: a bare source object.
status, stdout, _ = run(f"{samples}/tone.mp3")
document = parsed("bare", stdout)
if document is not None and validator.is_valid(document["sources"][0]):
    failures.append("the schema accepts a bare source object")

# The frame index writes its messages to standard output: under --json they
# go to standard error.  Slice headers cut short make it write some.
with tempfile.TemporaryDirectory() as work:
    data = bytearray(open(f"{samples}/clip-h264-aac.eng.ts", "rb").read())
    at = 0
    for _ in range(3):
        at = data.find(b"\x00\x00\x01\x65", at + 1)
        data[at + 4:at + 8] = bytes(4)
    broken = os.path.join(work, "broken.ts")
    open(broken, "wb").write(data)
    status, stdout, stderr = run(broken, "--frames=1")
    if "pvr_index,L" not in stderr:
        failures.append("the broken stream made the frame index say nothing: the check proves nothing")
    document = parsed("broken.ts", stdout)
    if document is not None:
        check("broken.ts", document)

for failure in failures:
    print("FAIL:", failure)
print(f"fmtprobe json: {len(failures)} failed")
sys.exit(1 if failures else 0)
