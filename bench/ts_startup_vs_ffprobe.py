#!/usr/bin/env python3
"""Start-up of local transport-stream files as a player does it (load the
library, find, open, find-stream, get-info, first Read, close: the process
of ts_startup_host) beside `ffprobe -v error -show_format -show_streams` on
the same files, in one run: the median wall time of each, and the player's
time as a share of ffprobe's.

    bench/ts_startup_vs_ffprobe.py HOST LIBFORMAT [--also NAME HOST LIBFORMAT]... [--runs 21] [FILE...]

HOST is build/release/bench/ts_startup_host.  --also adds another build to
the same run (an older one, to show before and after side by side).  Without
FILE the TS files of samples/ and tests/fixtures/ts are measured, and a file
of about 10 MB (H.264 and AAC, made with ffmpeg in a temporary directory and
removed afterwards).  The tools take turns, one run each in every round, so
that a change in the machine's load falls on all of them alike.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FFPROBE = ["ffprobe", "-v", "error", "-show_format", "-show_streams"]


def committed_files():
    found = []
    for folder in ("samples", "tests/fixtures/ts"):
        for pattern in ("*.ts", "*.m2ts"):
            found += glob.glob(os.path.join(ROOT, folder, pattern))
    return sorted(found, key=os.path.getsize)


def write_large(path):
    """About 10 MB: 40 s of 640x360 H.264 at 25 frames/s with AAC, 2 Mbit/s."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "40",
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-threads", "2", "-g", "25",
                    "-b:v", "1800k", "-maxrate", "1800k", "-bufsize", "3600k", "-c:a", "aac", "-b:a", "96k",
                    "-muxrate", "2000k", "-f", "mpegts", path], check=True)


def run_once(command):
    """Wall seconds of one run; exits when the command fails."""
    begin = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - begin
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("lib")
    parser.add_argument("--also", nargs=3, action="append", default=[], metavar=("NAME", "HOST", "LIB"))
    parser.add_argument("--runs", type=int, default=21, help="runs of each tool per file")
    parser.add_argument("files", nargs="*")
    args = parser.parse_intermixed_args()
    players = [(name, host, lib) for name, host, lib in args.also] + [("player", args.host, args.lib)]
    load = os.getloadavg()
    print(f"load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f}, {args.runs} runs of each, median ms")
    print(f"{'file':<28} {'MB':>6}  {'ffprobe':>8}" + "".join(f"  {name:>9} {'x ff':>6}" for name, _, _ in players))
    with tempfile.TemporaryDirectory() as work:
        files = args.files
        if not files:
            large = os.path.join(work, "generated-10mb.ts")
            write_large(large)
            files = committed_files() + [large]
        for path in files:
            commands = [FFPROBE + [path]] + [[host, lib, path] for _, host, lib in players]
            times = [[] for _ in commands]
            for command, spent in zip(commands, times):
                run_once(command)  # the file and the programs into the page cache
            for _ in range(args.runs):
                for command, spent in zip(commands, times):
                    spent.append(run_once(command))
            medians = [statistics.median(spent) for spent in times]
            row = f"{os.path.basename(path):<28} {os.path.getsize(path) / 1e6:6.2f}  {medians[0] * 1e3:8.1f}"
            row += "".join(f"  {m * 1e3:9.1f} {m / medians[0]:6.3f}" for m in medians[1:])
            print(row, flush=True)


if __name__ == "__main__":
    main()
