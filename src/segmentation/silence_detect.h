#pragma once

// FFmpeg's silencedetect over the audio of one file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/process.h"
#include "segmentation/types.h"

namespace sonorive {

// "pan=...,silencedetect=noise=-40dB:d=0.400"
std::string _silence_filter(long long min_silence_len_ms, long long silence_thresh_db);
// The detector alone: "silencedetect=noise=-40dB:d=0.400".
std::string _silencedetect(long long min_silence_len_ms, long long silence_thresh_db);

// The detectors' command around a filter chain; `stats` keeps FFmpeg's progress lines.
std::vector<std::string> _detector_command(const std::string& ffmpeg, const std::string& path,
                                           const std::string& chain, bool stats);
// The same, the chain's audio written where `output` (format options and a target) says instead
// of thrown away.
std::vector<std::string> _detector_command(const std::string& ffmpeg, const std::string& path,
                                           const std::string& chain, bool stats,
                                           const std::vector<std::string>& output);

// Pairs "silence_start:" and "silence_end:" lines in order. A new start replaces a pending one;
// an end without a pending start is ignored; a start still pending at the end is dropped.
class SilencePairer {
  public:
    void feed(std::string_view line);
    const std::vector<SilenceInterval>& intervals() const { return intervals_; }

  private:
    // A plain flag and value: GCC 12 warns falsely about an optional here.
    bool has_pending_ = false;
    double pending_ = 0.0;
    std::vector<SilenceInterval> intervals_;
};

// Position of the first "time=HH:MM:SS.ss" in the line, in seconds.
std::optional<double> _parse_ff_time_to_seconds(std::string_view line);

// One line's bytes as text: UTF-8, else GBK, else Latin-1.
std::string _safe_decode_line(std::string_view bytes);

// Reads FFmpeg's messages while it runs and reports position / duration as a percentage
// (0 to 99 while reading, 100 at the end). progress_cb may be empty.
std::vector<SilenceInterval> stream_detect_silences_with_progress(
    const std::string& path, long long min_silence_len_ms, long long silence_thresh_db,
    double duration, const ProgressCallback& progress_cb);

// The streaming detector's reading of a running FFmpeg (`cmd`): percentages and pairing, line by
// line; `also` (may be empty) sees each line's bytes too, `on_stdout` (may be empty) the standard
// output.
std::vector<SilenceInterval> _stream_silences(
    const std::vector<std::string>& cmd, double duration, const ProgressCallback& progress_cb,
    const std::function<void(std::string_view raw_line)>& also,
    const ChunkCallback& on_stdout = nullptr);

// Runs FFmpeg to its end, then parses its messages.
std::vector<SilenceInterval> ffmpeg_detect_silences(const std::string& path,
                                                    long long min_silence_len_ms,
                                                    long long silence_thresh_db);

}  // namespace sonorive
