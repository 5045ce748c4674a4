#!/usr/bin/env python3
"""Reads the exports back as their own readers would, independently of the program.

Usage: read_exports.py KIND PATH, KIND being list, csv or srt. Prints what was read as JSON on
standard output; a file that such a reader would not take ends with status 1 and the reason.
"""
import csv
import json
import re
import sys


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(1)


def read_list(path):
    # As trainers read it: text lines, each split on "|" into path, speaker, language and text.
    with open(path, encoding="utf-8", newline=None) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = []
    for line in lines:
        fields = line.split("|")
        if len(fields) != 4:
            fail("line with %d fields: %r" % (len(fields), line))
        rows.append(fields)
    return rows


def read_csv(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        fail("no byte-order mark")
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f, strict=True))
    return rows


TIME = r"(\d{2,}):(\d{2}):(\d{2}),(\d{3})"
TIMES = re.compile("^" + TIME + " --> " + TIME + "$")


def seconds(groups):
    h, m, s, ms = (int(g) for g in groups)
    return h * 3600 + m * 60 + s + ms / 1000.0


def read_srt(path):
    with open(path, encoding="utf-8", newline=None) as f:
        text = f.read()
    cues = []
    for block in re.split(r"\n\n", text.strip("\n")):
        lines = block.split("\n")
        if len(lines) < 3:
            fail("cue without text: %r" % block)
        if not lines[0].isdigit():
            fail("cue number %r" % lines[0])
        m = TIMES.match(lines[1])
        if not m:
            fail("time line %r" % lines[1])
        for line in lines[2:]:
            if not line.strip():
                fail("blank text line in cue %s" % lines[0])
        cues.append({"number": int(lines[0]), "start": seconds(m.groups()[:4]),
                     "end": seconds(m.groups()[4:]), "text": lines[2:]})
    return cues


def main():
    kind, path = sys.argv[1], sys.argv[2]
    reader = {"list": read_list, "csv": read_csv, "srt": read_srt}[kind]
    sys.stdout.write(json.dumps(reader(path), ensure_ascii=True))


main()
