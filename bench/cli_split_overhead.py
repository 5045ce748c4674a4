#!/usr/bin/env python3
"""Overhead of sonorive-cli over the FFmpeg work it cannot avoid.

Generates a 60-minute MP3 with a pause every 10 seconds (360 stretches of sound), then times
  A: the whole `sonorive-cli split` run, and
  B: the bare FFmpeg commands such a run needs, run here one after another: the mean-volume pass,
     the silence-detection pass and one stream-copy cut per clip (the clips' bounds are taken
     from the run's segments_meta.json).
and prints A / B of the wall times (target: 1.05 or less). Each round runs A then B; the best
ratio, the ratio of the fastest runs and the ratio of the medians are printed, and beside them the
same ratio of CPU time (program plus children), which other load on the machine disturbs less.

usage: bench/cli_split_overhead.py [--cli PATH] [--work DIR] [--rounds N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def spawn_wait(cmd):
    """Runs one command as cheaply as possible (posix_spawn, every stream on the null device) and
    returns the CPU seconds it and the children it waited for used, so that a baseline command
    costs nothing but its own work."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
            (os.POSIX_SPAWN_DUP2, devnull, 2)])
    finally:
        os.close(devnull)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("failed: %s" % " ".join(cmd))
    return usage.ru_utime + usage.ru_stime


def make_source(work):
    src = os.path.join(work, "hour.mp3")
    if os.path.exists(src):
        return src
    pattern = os.path.join(work, "pattern.wav")
    run(["ffmpeg", "-y", "-v", "error",
         "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=8",
         "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=2",
         "-filter_complex", "[0:a][1:a]concat=n=2:v=0:a=1,pan=stereo|c0=c0|c1=c0[o]",
         "-map", "[o]", "-c:a", "pcm_s16le", pattern])
    tmp = src + ".part.mp3"
    run(["ffmpeg", "-y", "-v", "error", "-stream_loop", "359", "-i", pattern,
         "-c:a", "libmp3lame", "-b:a", "128k", tmp])
    os.replace(tmp, src)
    return src


def bare_commands(src, segments, clip_dir):
    ffmpeg = shutil.which("ffmpeg")
    cmds = [
        [ffmpeg, "-hide_banner", "-nostats", "-i", src, "-vn", "-af",
         "pan=mono|c0<c0+c1,volumedetect", "-f", "null", "-"],
        [ffmpeg, "-hide_banner", "-i", src, "-vn", "-af",
         "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400", "-f", "null", "-"],
    ]
    for n, (start, end) in enumerate(segments, 1):
        cmds.append([ffmpeg, "-y", "-ss", "%.3f" % start, "-i", src, "-t", "%.3f" % (end - start),
                     "-c", "copy", "-map", "0", "-avoid_negative_ts", "1",
                     "-reset_timestamps", "1", os.path.join(clip_dir, "chunk_%05d.mp3" % n)])
    return cmds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "src", "cli", "sonorive-cli"))
    ap.add_argument("--work", default="/tmp/sonorive-bench")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    print("generating the 60-minute source (once)...", flush=True)
    src = make_source(args.work)
    out = os.path.join(args.work, "out")
    bare_dir = os.path.join(args.work, "bare")

    cli_times, bare_times, cpu_ratios = [], [], []
    segments = None
    for r in range(args.rounds):
        shutil.rmtree(out, ignore_errors=True)
        t0 = time.perf_counter()
        cli_cpu = spawn_wait([os.path.abspath(args.cli), "split", "-o", out, src])
        cli = time.perf_counter() - t0
        with open(os.path.join(out, "hour", "segments_meta.json"), encoding="utf-8") as f:
            segments = [(o["start"], o["end"]) for o in json.load(f)]

        shutil.rmtree(bare_dir, ignore_errors=True)
        os.makedirs(bare_dir)
        cmds = bare_commands(src, segments, bare_dir)
        t0 = time.perf_counter()
        bare_cpu = sum(spawn_wait(c) for c in cmds)
        bare = time.perf_counter() - t0

        cli_times.append(cli)
        bare_times.append(bare)
        cpu_ratios.append(cli_cpu / bare_cpu)
        print("round %d: wall: sonorive-cli %.2f s, bare FFmpeg %.2f s (%d commands), ratio %.3f;"
              " CPU: %.2f s / %.2f s, ratio %.3f"
              % (r + 1, cli, bare, len(cmds), cli / bare, cli_cpu, bare_cpu, cli_cpu / bare_cpu),
              flush=True)

    print("segments: %d" % len(segments))
    print("best ratio: %.3f" % min(c / b for c, b in zip(cli_times, bare_times)))
    # Load from other programs only ever adds time, so the fastest runs are the least disturbed.
    print("ratio of minima: %.3f (sonorive-cli %.2f s / bare %.2f s)"
          % (min(cli_times) / min(bare_times), min(cli_times), min(bare_times)))
    # CPU time (the program and every child) hardly depends on what else the machine runs.
    print("CPU ratio, median: %.3f" % statistics.median(cpu_ratios))
    print("ratio of medians: %.3f (sonorive-cli %.2f s / bare %.2f s)"
          % (statistics.median(cli_times) / statistics.median(bare_times),
             statistics.median(cli_times), statistics.median(bare_times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
