#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

The targets read their input through libFuzzer's FuzzedDataProvider: texts from the front (a
backslash followed by another character ends one), numbers and choices from the back. Seeds are
encoded the same way so that they start the fuzzer from real answers, lines and files.
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    def __init__(self):
        self.front = b""
        self.back = []  # bytes in the order they are consumed

    def text(self, s):
        b = s.encode() if isinstance(s, str) else s
        self.front += b.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def rest(self, s):
        self.front += s.encode() if isinstance(s, str) else s
        return self

    def byte(self, v):
        self.back.append(v & 0xFF)
        return self

    def word(self, v):  # a value that needs two bytes (most significant consumed first)
        self.back.append((v >> 8) & 0xFF)
        self.back.append(v & 0xFF)
        return self

    def tri(self, v):  # a value that needs three bytes
        self.back.append((v >> 16) & 0xFF)
        return self.word(v)

    def data(self):
        return self.front + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def answer_reply(p, body, code_choice=0, message="OK", ctype=False):
    p.byte(1)  # status 200
    p.byte(1).byte(code_choice)  # one of the known status codes
    p.byte(1)  # send the status header
    p.byte(1).text(message)
    p.byte(1 if ctype else 0)
    if ctype:
        p.byte(0)
    p.text(body)


def doubao_answer():
    utterances = {"result": {"utterances": [
        {"start_time": 120, "end_time": 1800, "text": "你好",
         "words": [{"start_time": 120, "end_time": 600, "text": "你"}]},
        {"start_time": "2000", "end_time": "3300.5", "text": " 世界 "}]}}
    body = json.dumps(utterances, ensure_ascii=False)
    p = Provider().byte(0).byte(0)  # flash, one reply
    answer_reply(p, body)
    write("doubao_answer", "flash_ok", p.data())
    p = Provider().byte(1).byte(2)  # standard: submit, processing, result
    answer_reply(p, "{}")
    answer_reply(p, '{"result":{}}', code_choice=1, message="Processing")
    answer_reply(p, body)
    write("doubao_answer", "standard_ok", p.data())
    p = Provider().byte(0).byte(0)
    answer_reply(p, '{"code":45000001,"message":"bad audio"}', code_choice=4, message="失败")
    write("doubao_answer", "no_utterance", p.data())
    p = Provider().byte(0).byte(0)
    p.byte(0).word(401 - 100)
    p.byte(0).text("")
    p.byte(0).byte(0).byte(0).text("unauthorised")
    write("doubao_answer", "http_401", p.data())


def utterance_segments():
    p = Provider()
    # Numbers in a range are the minimum plus the bytes read modulo the range's size.
    p.tri(10000 - 1)  # duration: 10 s
    p.word(120 + 1000)  # keep margin: 120 ms
    for start, end, text in [(1000, 2000, "a"), (2300, 3000, "b"), (2200, 2250, ""), (9990, 12000, "c")]:
        p.byte(1).tri(start + 2000).byte(1).tri(end + 2000)
        p.text(text)
    write("utterance_segments", "utterances", p.data())


def config():
    write("config", "full", json.dumps({
        "split_mode": "豆包语音识别", "doubao_app_id": "12345", "doubao_service_mode": "标准版",
        "doubao_resource_id": "volc.seedasr.auc", "other": [1, 1.50, 1e5, None, True, {"x": "y"}],
        "big": 123456789012345678901234567890}, ensure_ascii=False, indent=2).encode())
    write("config", "empty", b"{}")
    write("config", "token", b'{"doubao_access_token": "abc", "split_mode": "\\u9759"}')


def ffmpeg_lines():
    stderr = ("[silencedetect @ 0x55] silence_start: 1.234\n"
              "size=N/A time=00:00:02.50 bitrate=N/A speed=50x\r"
              "[silencedetect @ 0x55] silence_end: 2.5 | silence_duration: 1.266\n"
              "[silencedetect @ 0x55] silence_start: -0.0123\n"
              "[Parsed_volumedetect_1 @ 0x56] mean_volume: -23.4 dB\n"
              "[Parsed_ametadata_2 @ 0x57] lavfi.silence_start.1=1.234\n")
    write("ffmpeg_lines", "silences", stderr.encode() + b"\x00")
    write("ffmpeg_lines", "volume", stderr.encode() + b"\x01")
    write("ffmpeg_lines", "probe", b'{\n    "format": {\n        "duration": "12.345000"\n    }\n}\n\x02')
    write("ffmpeg_lines", "probe_number", b'{"format":{"duration":3.5}}\x02')
    description = ("  Stream #0:0[0x1](und): Video: h264, yuv420p, 320x240, 25 fps (default)\n"
                   "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 96 kb/s\n"
                   "Stream mapping:\n"
                   "  Stream #0:1 -> #0:0 (aac (native) -> pcm_s16le (native))\n")
    write("ffmpeg_lines", "replay_stream", description.encode() + b"\x03")
    frames = ("#software: Lavf59.27.100\n#tb 0: 1/44100\n#media_type 0: audio\n"
              "#codec_id 0: pcm_u8\n#sample_rate 0: 44100\n#channel_layout_name 0: mono\n"
              "0,          0,          0,      576,      576, 0xf4cd2121\n"
              "0,        576,        576,     1024,     1024, 0xf3ccff12\n"
              "0,       1600,       1600,     1024,     1024, 0xf1b8009b\n"
              "0,       2176,       2176,      128,      128, 0x20f04000\n")
    write("ffmpeg_lines", "replay_frames", frames.encode() + b"\x03")


def wav_header():
    fmt = struct.pack("<HHIIHH", 1, 1, 16000, 32000, 2, 16)
    data = b"\x00\x01" * 8
    write("wav_header", "file", b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" +
          b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
    listing = b"LIST" + struct.pack("<I", 26) + b"INFOISFT" + struct.pack("<I", 14) + b"Lavf59.27.100\x00"
    write("wav_header", "pipe", b"RIFF\xff\xff\xff\xffWAVE" + b"fmt " + struct.pack("<I", 16) + fmt +
          listing + b"data\xff\xff\xff\xff" + data)
    ext = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 192000, 4, 16, 22, 16, 3) + \
        b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    write("wav_header", "extensible", b"RIFF\x00\x00\x00\x00WAVEfmt " + struct.pack("<I", len(ext)) +
          ext + b"data\x00\x00\x00\x00")


def drop_payload():
    write("drop_payload", "tk_list", "{/home/用户/录音 一.wav} /tmp/b.mp4 {C:/My Files/[x] $y.mkv}".encode() + b"\x00")
    write("drop_payload", "latin1_utf8", "/tmp/\u00e5\u00bd\u0095\u00e9\u009f\u00b3.wav".encode() + b"\x00")
    p = Provider()
    p.text("/home/a b/录音.wav").text("-leading dash.mp3").rest("")
    p.byte(1)
    write("drop_payload", "round_trip", p.data())


def text_decoders():
    for name, data in [("utf8", "　你好 world\u3000\n".encode()), ("gbk", "分割输出".encode("gbk")),
                       ("latin1", b"caf\xe9 \xff\xfe"), ("broken", b"\xe4\xbd\x00\xed\xa0\x80\xf4\x90\x80\x80ok")]:
        write("text_decoders", name, data + bytes([9]))


def cli_numbers():
    p = Provider()
    for t in ["400", "-40.9", " 120 ", "2.5"]:
        p.text(t)
    p.rest("60")
    write("cli_numbers", "valid", p.data())
    p = Provider()
    for t in ["1e3", "abc", "", ".5"]:
        p.text(t)
    p.rest("0.9")
    write("cli_numbers", "odd", p.data())


if __name__ == "__main__":
    for make in (doubao_answer, utterance_segments, config, ffmpeg_lines, wav_header, drop_payload,
                 text_decoders, cli_numbers):
        make()
    sys.exit(0)
