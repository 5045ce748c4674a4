#pragma once

// WAV clips: the source's first audio stream decoded once by FFmpeg (converted to 16-bit PCM, at
// the chosen rate and channel count) and read from its standard output, each clip written as the
// exact run of samples between its start and end. Sample k of the decode lies at k / rate
// seconds of the source's timeline (the one silence detection and recognition report in), so a
// clip starts at round(start × rate) and ends before round(end × rate).
//
// Thread safety: write_wav_clips may be called from any thread; its callbacks run on that thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/clip_cuts.h"

namespace sonorive {

struct WavClipFormat {
    int sample_rate = 0;  // 0: the source's own
    bool mono = false;
};

// The sample rates a WAV clip may be written at, besides the source's own.
inline constexpr int WAV_SAMPLE_RATES[] = {16000, 22050, 24000, 32000, 44100, 48000};
bool is_wav_sample_rate(int rate);

// The exact bounds of a written clip, in samples of the decode and in seconds.
struct WavClipSpan {
    int64_t first_sample = 0;
    int64_t sample_count = 0;
    double start = 0.0;  // first_sample / rate
    double end = 0.0;    // (first_sample + sample_count) / rate
};

struct WavClipsResult {
    CutRunResult run;
    int sample_rate = 0;
    int channels = 0;
    std::vector<WavClipSpan> spans;  // one per clip written, in clip order
};

// The decoding command (program first): WAV on standard output.
std::vector<std::string> _wav_decode_command(const std::string& ffmpeg, const std::string& src,
                                             const WavClipFormat& format);

// The 44-byte header of a 16-bit PCM WAV holding `data_bytes` bytes of samples.
std::string _wav_file_header(int channels, int sample_rate, uint64_t data_bytes);

// Writes every clip of `src` as WAV at clips[k].dst, creating its folder and replacing (never
// following) what lies there. Clips must be in time order; they may overlap. `may_start` is
// asked before each clip is opened; when it says no the decode ends and the result says stopped.
// `clip_done(k)` is called once clip k is complete. A clip that reaches past the end of the
// audio ends with it. A clip that cannot be written ends the run with a failure naming it.
// Throws Error when FFmpeg is missing, cannot be started or cannot decode the source.
WavClipsResult write_wav_clips(const std::string& src, const std::vector<ClipCut>& clips,
                               const WavClipFormat& format, const std::function<bool()>& may_start,
                               const std::function<void(size_t)>& clip_done);

}  // namespace sonorive
