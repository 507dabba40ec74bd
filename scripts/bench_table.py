#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench from Google Benchmark JSON files.

A benchmark "Format/operation/arg" is paired with "Baseline/Format/operation/arg"
from the same run.  Columns: the format, the operation and its argument, the
input size (counter input_bytes, else the bytes of one iteration), wall and
CPU time of one iteration, MB/s, the baseline's time and MB/s, the ratio of
the rates (1.00 = as fast as plain read; rates and ns per input byte are
of CPU time, which a loaded machine disturbs least), peak resident
memory (counter peak_rss_mb), and any *_ms counters (seek latency median, p95).
"""
import glob
import json
import os
import sys

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(directory):
    rows = {}
    context = None
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        try:
            with open(path) as handle:
                data = json.load(handle)
        except (OSError, ValueError):
            continue
        context = context or data.get("context")
        for bench in data.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration":
                continue
            rows[bench["name"]] = bench
    return rows, context


def mbps(bench):
    rate = bench.get("bytes_per_second") if bench else None
    return rate / 1e6 if rate else None


def ms(bench, key="real_time"):
    return bench[key] * UNIT_MS[bench.get("time_unit", "ns")]


def input_bytes(bench):
    if bench.get("input_bytes"):
        return bench["input_bytes"]
    rate = bench.get("bytes_per_second")
    return rate * ms(bench) / 1e3 if rate else None


def size_text(count):
    if not count:
        return ""
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count:.0f} B"


def main():
    rows, context = load(sys.argv[1])
    if context:
        print(f"machine: {context.get('num_cpus')} cores, {context.get('mhz_per_cpu')} MHz, "
              f"load average {context.get('load_avg')}")
    header = (f"{'format':8} {'operation':40} {'input':>10} {'time ms':>9} {'cpu ms':>9} "
              f"{'MB/s':>9} {'base ms':>9} {'base MB/s':>10} {'ratio':>6} {'ns/B':>7} "
              f"{'peak MiB':>9}  extra")
    print(header)
    print("-" * len(header))
    for name, bench in rows.items():
        paired = name.startswith("Baseline/") and name[len("Baseline/"):] in rows
        if paired or bench.get("error_occurred"):
            continue
        fmt, _, operation = name.partition("/")
        base = rows.get("Baseline/" + name)
        rate, base_rate = mbps(bench), mbps(base)
        size = input_bytes(bench)
        ratio = f"{rate / base_rate:6.2f}" if rate and base_rate else f"{'':6}"
        per_byte = f"{ms(bench, 'cpu_time') * 1e6 / size:7.1f}" if size else f"{'':7}"
        base_ms = f"{ms(base):9.3f}" if base else f"{'':9}"
        extra = {k: v for k, v in bench.items()
                 if (k.endswith("_ms") or k in ("cues", "frames")) and isinstance(v, (int, float))}
        line = (f"{fmt:8} {operation:40} {size_text(size):>10} {ms(bench):9.3f} "
                f"{ms(bench, 'cpu_time'):9.3f} {rate or 0:9.1f} {base_ms} {base_rate or 0:10.1f} "
                f"{ratio} {per_byte} {bench.get('peak_rss_mb', 0):9.1f}  "
                + " ".join(f"{k}={v:.2f}" for k, v in sorted(extra.items())))
        print(line.rstrip())
    failed = [name for name, bench in rows.items() if bench.get("error_occurred")]
    for name in failed:
        print(f"skipped: {name}: {rows[name].get('error_message', '')}")


if __name__ == "__main__":
    main()
