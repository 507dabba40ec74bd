#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench from Google Benchmark JSON files."""
import glob
import json
import os
import sys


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
    rate = bench.get("bytes_per_second")
    return rate / 1e6 if rate else None


def ms(bench):
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench.get("time_unit", "ns")]
    return bench["real_time"] * unit


def main():
    rows, context = load(sys.argv[1])
    if context:
        print(f"machine: {context.get('num_cpus')} cores, {context.get('mhz_per_cpu')} MHz")
    header = f"{'benchmark':44} {'time ms':>10} {'MB/s':>10} {'baseline MB/s':>14} {'ratio':>7} {'peak MiB':>9}"
    print(header)
    print("-" * len(header))
    for name, bench in rows.items():
        if name.startswith("Baseline/"):
            continue
        base = rows.get("Baseline/" + name)
        rate = mbps(bench)
        base_rate = mbps(base) if base else None
        ratio = f"{rate / base_rate:7.2f}" if rate and base_rate else f"{'':7}"
        extra = {k: v for k, v in bench.items() if k.endswith("_ms") and isinstance(v, (int, float))}
        line = (f"{name:44} {ms(bench):10.3f} {rate if rate else 0:10.1f} "
                f"{base_rate if base_rate else 0:14.1f} {ratio} {bench.get('peak_rss_mb', 0):9.1f}")
        if extra:
            line += "  " + " ".join(f"{k}={v:.2f}" for k, v in sorted(extra.items()))
        print(line)


if __name__ == "__main__":
    main()
