#pragma once

// The FFmpeg jobs the rest of the program needs. Each asks get_ff_paths() afresh, runs one child
// and blocks the calling thread until it has ended (no time limit).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/process.h"

namespace sonorive {

// Down-mix used before measuring: the mean of channels 0 and 1 for two or more channels, and the
// true level for a mono source (a missing second channel must not count as silence).
extern const char* const MONO_MIX_FILTER;

// A path in a form FFmpeg can only read as a local file: absolute, so that "-y.mp3" is no option
// and "concat:a.mp3" no protocol.
std::string ff_file_arg(const std::string& path);

double probe_duration_seconds(const std::string& path);
// The probe's verdict on ffprobe's result (exit code and outputs). Throws Error.
double _parse_probe_result(const ProcessResult& result);

void run_ffmpeg_cut(const std::string& src, const std::string& dst, double ss, double to);
// Makes the folder a clip goes into, as the cut does; throws Error("无法创建目录：…").
void _make_parent_folder(const std::string& dst);
// The start and length texts of a cut ("12.340", "3.500"), or nothing when the clip is 0.005 s
// or shorter.
std::optional<std::pair<std::string, std::string>> _cut_start_and_length(double ss, double to);
// The arguments after the program's path, or nothing when the clip is 0.005 s or shorter.
std::optional<std::vector<std::string>> _cut_arguments(const std::string& src,
                                                       const std::string& dst, double ss,
                                                       double to);

// Whether the environment (SONORIVE_PER_CLIP set and not "0") asks for the former way: one FFmpeg
// run per measurement of the silence analysis and one per clip. The results are the same; it is
// there to compare speeds.
bool separate_runs_requested();

std::optional<double> measure_mean_volume_db(const std::string& path);
// First "mean_volume: <number> dB" (letter case ignored) in the text.
std::optional<double> _parse_mean_volume(std::string_view text);

void extract_wav_16k_mono(const std::string& input_media, const std::string& out_wav);
// As above for speaker grouping; a failure carries FFmpeg's last error line, not its banner.
void extract_audio_to_wav16k_mono(const std::string& src_media, const std::string& wav_path);

// The last line of FFmpeg's standard error that is not blank: the error that ended it.
std::string _last_error_line(const std::string& stderr_text);

}  // namespace sonorive
