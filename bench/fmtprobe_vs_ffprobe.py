#!/usr/bin/env python3
"""fmtprobe --json --frames beside ffprobe -show_packets on SubRip files of
1, 10 and 100 MB (or the sizes given), then on 100 MB of one-word cues (or
the size given; 0 leaves it out), in one run: wall time and peak resident
memory of each process, and fmtprobe's time as a share of ffprobe's.

    bench/fmtprobe_vs_ffprobe.py FMTPROBE LIBFORMAT [--also NAME FMTPROBE LIBFORMAT]... [--sizes 1,10,100] [--words 100]

The one-word file has about twice the cues per byte of the others (47 bytes
a cue against 85), which is what a demuxer's cue index is measured by.

--also adds another fmtprobe build to the same run (an older one, to show
before and after side by side).  The files are written to a temporary
directory and removed afterwards; standard output of every tool goes to
/dev/null, as a consumer reading it as it comes would take it.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

LINES = ["Now it is time to go home.", "Where did you leave the keys?\r\nThey were here a minute ago."]
WORDS = ["Word"]


def clock(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def write_srt(path, size, lines):
    """Cues of the given texts in turn, 150 ms long, one every 200 ms."""
    with open(path, "w", newline="") as out:
        number, start, written = 0, 0, 0
        while written < size:
            number += 1
            block = "%d\r\n%s --> %s\r\n%s\r\n\r\n" % (number, clock(start), clock(start + 150), lines[number % len(lines)])
            out.write(block)
            written += len(block)
            start += 200


def measure(command):
    """Wall seconds and peak resident MiB of one run."""
    with open(os.devnull, "wb") as sink:
        begin = time.monotonic()
        process = subprocess.Popen(command, stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.monotonic() - begin
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed ({status})")
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fmtprobe")
    parser.add_argument("lib")
    parser.add_argument("--also", nargs=3, action="append", default=[], metavar=("NAME", "FMTPROBE", "LIB"))
    parser.add_argument("--sizes", default="1,10,100", help="MB, comma-separated")
    parser.add_argument("--words", default=100.0, type=float, help="MB of one-word cues (0: none)")
    args = parser.parse_args()
    probes = [(name, probe, lib) for name, probe, lib in args.also] + [("fmtprobe", args.fmtprobe, args.lib)]
    print(f"load average {os.getloadavg()[0]:.1f} / {os.getloadavg()[1]:.1f} / {os.getloadavg()[2]:.1f}")
    print(f"{'input':>13}  {'tool':<22} {'time s':>8} {'peak MiB':>9} {'x ffprobe':>10}")
    with tempfile.TemporaryDirectory() as work:
        files = [(float(s), LINES, "") for s in args.sizes.split(",")]
        if args.words > 0:
            files.append((args.words, WORDS, " 1-word"))
        for megabytes, lines, kind in files:
            path = os.path.join(work, f"bench{megabytes:g}{kind.strip()}.srt")
            write_srt(path, int(megabytes * 1e6), lines)
            label = f"{megabytes:g}MB{kind}"
            ff_seconds, ff_peak = measure(["ffprobe", "-v", "error", "-show_packets", path])
            print(f"{label:>13}  {'ffprobe -show_packets':<22} {ff_seconds:8.2f} {ff_peak:9.1f} {1.0:10.2f}")
            for name, probe, lib in probes:
                seconds, peak = measure([probe, "--lib", lib, "--json", path, "--frames"])
                print(f"{label:>13}  {name:<22} {seconds:8.2f} {peak:9.1f} {seconds / ff_seconds:10.2f}")
            os.remove(path)


if __name__ == "__main__":
    main()
