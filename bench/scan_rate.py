"""Files per second of `python3 -m zolmp3info.scan` on a local cluster against the tool's -j N.

    scan_rate.py --tool PATH [--files 5000] [--workers N]

Runs with PYTHONPATH at a build tree's python folder. Writes small lame files into a
temporary folder, reads them with `zolmp3info --json -j N` and with the scan on N worker
processes (best of three each), and prints both rates; the scan's again without the start
of its cluster (its run on one file taken off)."""

import argparse
import os
import subprocess
import sys
import tempfile
import time


def best_wall(args, runs=3, **kwargs):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                **kwargs)
        wall = time.monotonic() - start
        if result.returncode != 0:
            sys.exit("failed: %s" % " ".join(args[:4]))
        best = wall if best is None else min(best, wall)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        wav, mp3 = os.path.join(folder, "t.wav"), os.path.join(folder, "t.mp3")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"],
                       check=True)
        subprocess.run(["lame", "--quiet", "-b", "128", "--tt", "Tone", wav, mp3], check=True)
        data = open(mp3, "rb").read()
        paths = []
        for i in range(args.files):
            path = os.path.join(folder, "f%05d.mp3" % i)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        list_file, one_file = os.path.join(folder, "list"), os.path.join(folder, "one")
        with open(list_file, "w") as f:
            f.write("".join(p + "\n" for p in paths))
        with open(one_file, "w") as f:
            f.write(paths[0] + "\n")

        n = str(args.workers)
        tool = best_wall([args.tool, "--json", "--no-progress", "-j", n] + paths)
        scan = [sys.executable, "-m", "zolmp3info.scan", "--no-progress", "--workers", n]
        whole = best_wall(scan + [list_file])
        start_up = best_wall(scan + [one_file])
    count = args.files
    print("scan over %d files, %s workers / the tool with -j %s:" % (count, n, n))
    print("  tool -j %s:            %8.0f files/s (%.2f s)" % (n, count / tool, tool))
    print("  scan, whole run:      %8.0f files/s (%.2f s)" % (count / whole, whole))
    steady = max(whole - start_up, 1e-6)
    print("  scan, cluster started: %7.0f files/s (%.2f s; the start takes %.2f s)"
          % (count / steady, steady, start_up))


if __name__ == "__main__":
    main()
