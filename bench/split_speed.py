#!/usr/bin/env python3
"""How many decodes of the file one `sonorive-cli split` costs.

Generates four 60-minute files once (kept in --work): a stereo 128 kb/s MP3 of speech with
pauses (several hundred clips), the same speech as 128 kb/s AAC in an M4A, an H.264/AAC MP4 with
the same audio, and a noisy MP3 whose speech never pauses into silence, so that the silence
analysis climbs through all fifteen attempts and the fallback splitter. With --only flac, opus,
vorbis or wav, also the same speech as FLAC, 64 kb/s Opus in Ogg, Vorbis (-q:a 4) or WAV. For
each file it times, in turns (best of --rounds):
  decode   one bare decode: ffmpeg -i FILE -vn -f null -
  split    the whole sonorive-cli split (analysis and clips)
  former   the same split the former way (SONORIVE_PER_CLIP=1: a decode per measurement and an
           FFmpeg run per clip), unless --skip-former
and prints split / decode (targets: 3.0 for the MP3 and the M4A, 6.0 for the MP4, 4 for the
noisy file) and former / split.
Both ways must write the same clips and the same segments_meta.json; the script checks that.

usage: bench/split_speed.py [--cli PATH] [--work DIR] [--rounds N] [--skip-former] [--minutes M]
                           [--only mp3|m4a|mp4|noisy ...]
"""

import argparse
import filecmp
import os
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SENTENCES = [
    "The committee met on Tuesday to review the budget for the coming year.",
    "Several members asked for more time.",
    "We will publish the minutes next week, together with the figures.",
    "Thank you all for coming.",
    "The second item on the agenda is the new library building.",
    "Construction should start in the spring, if the weather allows it.",
    "Questions from the floor are welcome at the end of each session.",
    "Please keep your remarks short.",
    "The survey received more than four thousand answers this year.",
    "Most people want longer opening hours on weekends.",
    "A small number asked for a quiet room for study.",
    "The results will shape our plans for the next three years.",
]
# Pauses after each sentence, in seconds: most split the speech, a few are too short to.
PAUSES = [0.9, 0.6, 1.2, 0.5, 0.8, 0.25, 1.0, 0.7, 0.45, 1.5, 0.3, 0.65]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, capture_output=True, **kw)


def ffmpeg(*args):
    run(["ffmpeg", "-y", "-hide_banner", "-v", "error"] + list(args))


def make_unit(work):
    """About a minute of speech with pauses, as a stereo 44.1 kHz WAV."""
    unit = os.path.join(work, "unit.wav")
    if os.path.exists(unit):
        return unit
    parts = []
    for i, (text, pause) in enumerate(zip(SENTENCES, PAUSES)):
        raw = os.path.join(work, "s%02d.raw.wav" % i)
        run(["espeak-ng", "-s", "160", "-w", raw, text])
        part = os.path.join(work, "s%02d.wav" % i)
        ffmpeg("-i", raw, "-af", "apad=pad_dur=%.3f,aresample=44100" % pause, "-ac", "1",
               "-c:a", "pcm_s16le", part)
        parts.append(part)
    listing = os.path.join(work, "parts.txt")
    with open(listing, "w") as f:
        for p in parts:
            f.write("file '%s'\n" % p)
    ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-af", "pan=stereo|c0=c0|c1=c0",
           "-c:a", "pcm_s16le", unit + ".part.wav")
    os.replace(unit + ".part.wav", unit)
    return unit


def seconds_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "default=nw=1:nk=1", path], check=True, capture_output=True, text=True)
    return float(out.stdout.strip())


# The formats made only when --only names them.
ONLY_ON_REQUEST = ["flac", "opus", "vorbis", "wav"]
ONLY_ON_REQUEST_MADE = set()


def make_sources(work, minutes):
    os.makedirs(work, exist_ok=True)
    unit = make_unit(work)
    loops = max(1, int(round(minutes * 60 / seconds_of(unit))))
    speech = os.path.join(work, "speech.wav")
    if not os.path.exists(speech):
        ffmpeg("-stream_loop", str(loops - 1), "-i", unit, "-c", "copy", speech + ".part.wav")
        os.replace(speech + ".part.wav", speech)
    files = {}
    mp3 = os.path.join(work, "speech.mp3")
    if not os.path.exists(mp3):
        ffmpeg("-i", speech, "-c:a", "libmp3lame", "-b:a", "128k", mp3 + ".part.mp3")
        os.replace(mp3 + ".part.mp3", mp3)
    files["mp3"] = mp3
    m4a = os.path.join(work, "speech.m4a")
    if not os.path.exists(m4a):
        ffmpeg("-i", speech, "-c:a", "aac", "-b:a", "128k", m4a + ".part.m4a")
        os.replace(m4a + ".part.m4a", m4a)
    files["m4a"] = m4a
    mp4 = os.path.join(work, "speech.mp4")
    if not os.path.exists(mp4):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-i", speech, "-shortest",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
               "-b:a", "128k", mp4 + ".part.mp4")
        os.replace(mp4 + ".part.mp4", mp4)
    files["mp4"] = mp4
    noisy = os.path.join(work, "noisy.mp3")
    if not os.path.exists(noisy):
        # Pink noise loud enough that no pause is quiet against any threshold of the ladder,
        # and steady, so that the fallback splitter finds one chunk only.
        ffmpeg("-i", speech, "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.25:seed=7",
               "-filter_complex", "[1:a]aformat=channel_layouts=stereo[n];"
               "[0:a][n]amix=inputs=2:duration=first:normalize=0[o]", "-map", "[o]",
               "-c:a", "libmp3lame", "-b:a", "128k", noisy + ".part.mp3")
        os.replace(noisy + ".part.mp3", noisy)
    files["noisy"] = noisy
    # The same speech in the other audio formats (asked for with --only).
    # Opus is split from an .ogg file, as users drop it.
    for kind, name, codec in [("flac", "speech.flac", ["-c:a", "flac"]),
                              ("opus", "speech_opus.ogg", ["-c:a", "libopus", "-b:a", "64k"]),
                              ("vorbis", "speech.ogg", ["-c:a", "libvorbis", "-q:a", "4"])]:
        path = os.path.join(work, name)
        ext = os.path.splitext(name)[1]
        if kind in ONLY_ON_REQUEST_MADE and not os.path.exists(path):
            ffmpeg("-i", speech, *codec, path + ".part" + ext)
            os.replace(path + ".part" + ext, path)
        files[kind] = path
    files["wav"] = speech
    return files


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, env=None):
    """Wall seconds and CPU seconds (the program and every child it waited for)."""
    cpu0 = cpu_of_children()
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - t0, cpu_of_children() - cpu0


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=None, help="sonorive-cli to time (default: a Release build)")
    ap.add_argument("--work", default="/tmp/sonorive-bench-split")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--skip-former", action="store_true")
    ap.add_argument("--only", choices=["mp3", "m4a", "mp4", "noisy"] + ONLY_ON_REQUEST,
                    action="append")
    args = ap.parse_args()

    cli = args.cli
    if cli is None:
        build = os.path.join(ROOT, "build-bench")
        run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DSONORIVE_BENCH=ON"])
        run(["cmake", "--build", build, "--target", "sonorive-cli", "-j", str(os.cpu_count())])
        cli = os.path.join(build, "src", "cli", "sonorive-cli")
    cli = os.path.abspath(cli)

    os.makedirs(args.work, exist_ok=True)
    print("generating the %g-minute sources (once, kept in %s) ..." % (args.minutes, args.work),
          flush=True)
    ONLY_ON_REQUEST_MADE.update(k for k in args.only or [] if k in ONLY_ON_REQUEST)
    files = make_sources(args.work, args.minutes)
    former_env = dict(os.environ, SONORIVE_PER_CLIP="1")

    for kind in args.only or ["mp3", "m4a", "mp4", "noisy"]:
        src = files[kind]
        base = os.path.splitext(os.path.basename(src))[0]
        out_new = os.path.join(args.work, "out-new")
        out_old = os.path.join(args.work, "out-old")
        best = {}
        for r in range(args.rounds):
            # In turns, so that a busy moment on the machine does not count against one only.
            times = {"decode": timed(["ffmpeg", "-hide_banner", "-nostats", "-i", src, "-vn",
                                      "-f", "null", "-"])}
            shutil.rmtree(out_new, ignore_errors=True)
            times["split"] = timed([cli, "split", "-o", out_new, src])
            if not args.skip_former:
                shutil.rmtree(out_old, ignore_errors=True)
                times["former"] = timed([cli, "split", "-o", out_old, src], env=former_env)
            for k, (wall, cpu) in times.items():
                old_wall, old_cpu = best.get(k, (wall, cpu))
                best[k] = (min(old_wall, wall), min(old_cpu, cpu))
            print("%s round %d: %s" % (kind, r + 1, ", ".join(
                "%s %.2f s (CPU %.2f s)" % (k, w, c) for k, (w, c) in times.items())), flush=True)
        clips = len([n for n in os.listdir(os.path.join(out_new, base))
                     if n.startswith("chunk_")])
        print("%s: %s, %d clips" % (kind, os.path.basename(src), clips))
        (dw, dc), (sw, sc) = best["decode"], best["split"]
        print("  bare decode            %8.2f s        (CPU %7.2f s)" % (dw, dc))
        print("  split                  %8.2f s = %5.2f decodes (CPU %7.2f s = %5.2f decodes)"
              % (sw, sw / dw, sc, sc / dc))
        if not args.skip_former:
            fw, fc = best["former"]
            print("  split, the former way  %8.2f s = %5.2f decodes (CPU %7.2f s = %5.2f decodes);"
                  " speed-up %.1fx" % (fw, fw / dw, fc, fc / dc, fw / sw))
            print("  same clips and segments_meta.json both ways: %s"
                  % ("yes" if same_tree(os.path.join(out_new, base),
                                        os.path.join(out_old, base)) else "NO"))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
