#!/usr/bin/env python3
"""Rebuild latency and memory of `vorpak --watch` over many saves (standard library only).

    python3 bench/watch_loop.py [--vorpak BIN] [--count N] [--saves S] [--bad-every K]

Copies bench/make_sprites.py's set of N sprites (default 1000) into a scratch folder, starts
`vorpak --watch --format json-hash --output OUT --name s IN` and, after its first build, saves S
times (default 100) one sprite in place (open, write, close, as most editors do) with other valid
PNG content, and every K-th save (default 10) a half-written file (the first 100 bytes of a PNG).
Per save it measures the time from the start of the write to the rebuild's line on standard
output (and notes the rebuild's own time from that line), checks that a bad save gives a failure line plus the error report on standard error and
leaves the outputs as they were, and reads the process's VmRSS after each line. Ends the watch
with SIGINT and checks that no temporary file is left. Prints a markdown table.

Build first (bench/whole_run.sh does, or cmake into build-bench/); --vorpak names the binary
(default build-bench/vorpak in the checkout). VORPAK_BENCH_DATA as for make_sprites.py.
"""
import argparse
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def reader(stream, lines):
    for line in iter(stream.readline, ""):
        lines.put((time.monotonic(), line.rstrip("\n")))
    lines.put((time.monotonic(), None))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorpak", default=os.path.join(root, "build-bench", "vorpak"))
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--saves", type=int, default=100)
    ap.add_argument("--bad-every", type=int, default=10)
    args = ap.parse_args()
    data = os.environ.get("VORPAK_BENCH_DATA", os.path.join(root, "build-bench-data"))
    set_dir = subprocess.run([sys.executable, os.path.join(root, "bench", "make_sprites.py"), "--out", data,
                              str(args.count)], check=True, capture_output=True, text=True).stdout.split("\n")[-2]
    scratch = tempfile.mkdtemp(prefix="vorpak-watch-bench-")
    try:
        src, out = os.path.join(scratch, "in"), os.path.join(scratch, "out")
        shutil.copytree(set_dir, src)
        os.mkdir(out)
        pngs = sorted(n for n in os.listdir(src) if n.endswith(".png"))
        variants = [open(os.path.join(src, n), "rb").read() for n in pngs[:8]]
        proc = subprocess.Popen([args.vorpak, "--watch", "--format", "json-hash", "--output", out, "--name", "s", src],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines, errors = queue.Queue(), queue.Queue()
        threading.Thread(target=reader, args=(proc.stdout, lines), daemon=True).start()
        threading.Thread(target=reader, args=(proc.stderr, errors), daemon=True).start()

        def next_line(timeout=60):
            when, line = lines.get(timeout=timeout)
            if line is None:
                raise SystemExit("vorpak ended early:\n" + "".join(e[1] or "" for e in list(errors.queue)))
            return when, line

        started = time.monotonic()
        while not next_line()[1].startswith("Watching "):
            pass
        first_build = time.monotonic() - started
        rss = [vm_rss_kib(proc.pid)]
        latencies, builds, bad_seen = [], [], 0
        for i in range(args.saves):
            target = os.path.join(src, pngs[100 % len(pngs)])
            bad = args.bad_every > 0 and i % args.bad_every == args.bad_every - 1
            content = variants[i % len(variants)][:100] if bad else variants[i % len(variants)]
            before = {n: os.stat(os.path.join(out, n)).st_mtime_ns for n in os.listdir(out)}
            t0 = time.monotonic()
            with open(target, "wb") as f:
                f.write(content)
            when, line = next_line()
            if bad:
                if "failed" not in line:
                    raise SystemExit("save %d: a bad file gave %r" % (i, line))
                report = []
                while not any("ImageError" in r or "Error@" in r for r in report):
                    report.append(errors.get(timeout=10)[1] or "")
                after = {n: os.stat(os.path.join(out, n)).st_mtime_ns for n in os.listdir(out)}
                if after != before:
                    raise SystemExit("save %d: a failed rebuild touched the outputs" % i)
                bad_seen += 1
            else:
                if not line.startswith("[") or "Rebuilt" not in line:
                    raise SystemExit("save %d: unexpected line %r" % (i, line))
                latencies.append(when - t0)
                builds.append(float(line.split("Rebuilt in ")[1].split(" s")[0]))
            rss.append(vm_rss_kib(proc.pid))
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=30)
        left = [n for n in os.listdir(out) if ".tmp-" in n]
        if left:
            raise SystemExit("temporary files left: %s" % left)
        print("%s, %d cores, load average %s; %d sprites, %d saves (%d bad), vorpak ended by SIGINT with %d"
              % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(),
                 open("/proc/loadavg").read().split()[:3], args.count, args.saves, bad_seen, status))
        print()
        print("| first build s | save to result line, median s | max s | the rebuild itself, median s |")
        print("|--:|--:|--:|--:|")
        print("| %.2f | %.3f | %.3f | %.3f |" % (
            first_build, statistics.median(latencies), max(latencies), statistics.median(builds)))
        print()
        marks = [0] + [m for m in (10, 50, 100, 200, 300, 500, 1000) if m < len(rss) - 1] + [len(rss) - 1]
        print("| VmRSS MiB after save | " + " | ".join("first build" if m == 0 else str(m) for m in marks) + " | highest |")
        print("|--|" + "--:|" * (len(marks) + 1))
        print("| | " + " | ".join("%.1f" % (rss[m] / 1024) for m in marks) + " | %.1f |" % (max(rss) / 1024))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
