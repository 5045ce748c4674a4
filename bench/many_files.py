#!/usr/bin/env python3
"""What handling several files at once gains on a batch of many short files.

Generates --count files (default 200) of 5 to 30 s once (kept in --work): every other one an MP3,
the rest H.264/AAC MP4s, each a tone that pauses about every two seconds, so that every file gives
a handful of clips. Then it times, in turns (best of --rounds):
  decode   the bare decodes of all files, one after another: ffmpeg -i FILE -vn -f null -
  jobs 1   sonorive-cli split --jobs 1 over the whole batch
  jobs 2   the same with --jobs 2
  auto     the same with --jobs auto (one file per processor)
and prints each split's wall time divided by the summed decodes, and jobs 1 / auto (target: at
least 1.7 on two processors). All three splits must write the same folders byte for byte; the
script checks that. Last, the cost per file beyond its decode, for a 5-second MP3: one split of
that file alone against its bare decode, and what a bare process start of ffprobe costs, since a
file's split starts several FFmpeg processes (probe, analysis, cutting).

usage: bench/many_files.py [--cli PATH] [--work DIR] [--count N] [--rounds N]
"""

import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def ffmpeg(*args):
    run(["ffmpeg", "-y", "-hide_banner", "-v", "error"] + list(args))


def tone(seconds, pitch):
    return (f"aevalsrc=0.4*sin(2*PI*{pitch}*t)*lt(mod(t\\,2.1)\\,1.3)"
            f":d={seconds}:s=44100:c=stereo")


def make_batch(work, count):
    batch = os.path.join(work, f"batch-{count}")
    done = os.path.join(batch, ".complete")
    if os.path.exists(done):
        return batch
    shutil.rmtree(batch, ignore_errors=True)
    os.makedirs(batch)
    rng = random.Random(19)
    for i in range(count):
        seconds = rng.randint(5, 30)
        pitch = rng.choice([220, 330, 440, 550])
        if i % 2 == 0:
            ffmpeg("-f", "lavfi", "-i", tone(seconds, pitch), "-c:a", "libmp3lame", "-b:a",
                   "128k", os.path.join(batch, f"file{i:03d}.mp3"))
        else:
            ffmpeg("-f", "lavfi", "-i", tone(seconds, pitch), "-f", "lavfi", "-i",
                   f"testsrc=size=320x240:rate=25:duration={seconds}", "-c:v", "libx264",
                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                   os.path.join(batch, f"file{i:03d}.mp4"))
    open(done, "w").close()
    return batch


def media(batch):
    return sorted(os.path.join(batch, n) for n in os.listdir(batch) if not n.startswith("."))


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def decode_all(files):
    for f in files:
        run(["ffmpeg", "-hide_banner", "-v", "error", "-i", f, "-vn", "-f", "null", "-"])


def split(cli, files, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([cli, "split", "--jobs", jobs, "-o", out, "--"] + files, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "src", "cli", "sonorive-cli"))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-many-files"))
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print(f"processors: {os.cpu_count()}, load before: {os.getloadavg()[0]:.2f}")
    files = media(make_batch(args.work, args.count))
    print(f"{len(files)} files, {sum(os.path.getsize(f) for f in files) / 1e6:.1f} MB")

    ways = [("jobs 1", "1"), ("jobs 2", "2"), ("auto", "auto")]
    best = {}
    for _ in range(args.rounds):
        t = timed(lambda: decode_all(files))
        best["decode"] = min(best.get("decode", t), t)
        for name, jobs in ways:
            out = os.path.join(args.work, "out-" + jobs)
            t = timed(lambda: split(args.cli, files, out, jobs))
            best[name] = min(best.get(name, t), t)
    outs = [os.path.join(args.work, "out-" + jobs) for _, jobs in ways]
    if not all(same_tree(outs[0], o) for o in outs[1:]):
        sys.exit("the splits differ between --jobs values")

    decode = best["decode"]
    print(f"summed bare decodes: {decode:.2f} s")
    for name, _ in ways:
        print(f"{name:7s} {best[name]:7.2f} s  = {best[name] / decode:5.2f} decodes")
    print(f"jobs 1 / auto: {best['jobs 1'] / best['auto']:.2f} (target 1.7 on 2 processors)")

    short = os.path.join(args.work, "five.mp3")
    ffmpeg("-f", "lavfi", "-i", tone(5, 440), "-c:a", "libmp3lame", "-b:a", "128k", short)
    one = min(timed(lambda: split(args.cli, [short], os.path.join(args.work, "out-five"), "1"))
              for _ in range(5))
    bare = min(timed(lambda: decode_all([short])) for _ in range(5))
    start = min(timed(lambda: run(["ffprobe", "-hide_banner", "-version"])) for _ in range(5))
    print(f"5-second MP3: split {one * 1000:.0f} ms, bare decode {bare * 1000:.0f} ms, "
          f"overhead {(one - bare) * 1000:.0f} ms; one bare ffprobe start {start * 1000:.0f} ms")
    print(f"load after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
