/*
 * Runs ffprobe and ffmpeg for four jobs: reading a duration, the single stream-copy cut, measuring
 * mean loudness and extracting 16 kHz mono WAV. Each builds a command with absolute file paths
 * through ff_file_arg, runs it through _run_checked, and then reads the exit code, the output or
 * the error text. Commands are built fresh on each call, and only ffmpeg's location is looked up.
 */
#include "media/media_ops.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/ff_locate.h"

namespace sonorive {

const char* const MONO_MIX_FILTER = "pan=mono|c0<c0+c1";

namespace {

std::optional<double> parse_number(std::string_view text) {
    // from_chars rejects a leading '+', which a float conversion would accept.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return parse_double_exact(text);
}

// A run fails when the exit code is non-zero or the target was not written. The message is the
// whole trimmed error text, or only its last non-blank line, with a fixed text when that is empty.
void run_extraction(std::vector<std::string> cmd, const std::string& target,
                    bool last_line_only = false) {
    const ProcessResult r = _run_checked(cmd);
    if (r.exit_code != 0 || !path_exists(target)) {
        std::string msg =
            last_line_only ? _last_error_line(r.stderr_text) : trim_unicode(r.stderr_text);
        throw Error(msg.empty() ? "抽取音频失败" : msg);
    }
}

}  // namespace

// Scans from the end: for stderr "…\nError opening input\n\n" the result is "Error opening input".
// When every line is blank, the result is empty.
std::string _last_error_line(const std::string& stderr_text) {
    const auto lines = split_lines_any(stderr_text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = trim_unicode(*it);
        if (!line.empty()) {
            return line;
        }
    }
    return {};
}

std::string ff_file_arg(const std::string& path) {
    return absolute_path(path);
}

double _parse_probe_result(const ProcessResult& result) {
    if (result.exit_code != 0) {
        std::string msg = trim_unicode(result.stderr_text);
        throw Error(msg.empty() ? "ffprobe 返回非零" : msg);
    }
    // Blank output is read as "{}", so it reaches the duration check and fails there rather than
    // at parsing.
    const std::string text = trim_unicode(result.stdout_text).empty() ? "{}" : result.stdout_text;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const std::exception&) {
        throw Error("无法解析 ffprobe 的输出");
    }
    if (!doc.is_object()) {
        throw Error("无法解析 ffprobe 的输出");
    }
    // A missing "format" or "duration" leaves 0, which the check below rejects. ffprobe's JSON
    // writer gives the duration as a string, so both number and string forms are read.
    double duration = 0.0;
    if (auto fmt = doc.find("format"); fmt != doc.end()) {
        if (!fmt->is_object()) {
            throw Error("无法解析 ffprobe 的输出");
        }
        if (auto d = fmt->find("duration"); d != fmt->end()) {
            if (d->is_number()) {
                duration = d->get<double>();
            } else if (d->is_string()) {
                const std::string s = trim_unicode(d->get<std::string>());
                auto v = parse_number(s);
                if (!v) {
                    throw Error("无法解析时长：" + d->get<std::string>());
                }
                duration = *v;
            } else {
                throw Error("无法解析时长：" + d->dump());
            }
        }
    }
    // Written as !(duration > 0) so that NaN fails too; isfinite rejects infinity.
    if (!(duration > 0.0) || !std::isfinite(duration)) {
        throw Error("无法解析有效时长");
    }
    return duration;
}

double probe_duration_seconds(const std::string& path) {
    auto ffprobe = get_ff_paths().ffprobe;
    if (!ffprobe) {
        throw Error("找不到 ffprobe");
    }
    return _parse_probe_result(
        _run_checked({*ffprobe, "-v", "quiet", "-print_format", "json", "-show_entries",
                      "format=duration", ff_file_arg(path)}));
}

// Example: ss=10 and to=12.5 give "10.000" and "2.500". When to is before ss, the length is
// clamped to 0, and any length of 0.005 s or less gives nothing.
std::optional<std::pair<std::string, std::string>> _cut_start_and_length(double ss, double to) {
    double length = to - ss;
    if (length < 0) {
        length = 0;
    }
    if (length <= 0.005) {
        return std::nullopt;
    }
    return std::pair{format_fixed(ss, 3), format_fixed(length, 3)};
}

std::optional<std::vector<std::string>> _cut_arguments(const std::string& src,
                                                       const std::string& dst, double ss,
                                                       double to) {
    const auto times = _cut_start_and_length(ss, to);
    if (!times) {
        return std::nullopt;
    }
    // -ss before -i makes the seek happen on the input side. The batch cuts in clip_cuts.h repeat
    // these exact texts so that their clips match this cut.
    return std::vector<std::string>{
        "-y", "-ss",           times->first, "-i", ff_file_arg(src),     "-t", times->second,
        "-c", "copy",          "-map",       "0",  "-avoid_negative_ts", "1",  "-reset_timestamps",
        "1",  ff_file_arg(dst)};
}

// A bare file name has no parent, so nothing is created. make_directories returns a reason on
// failure.
void _make_parent_folder(const std::string& dst) {
    const std::string parent = path_dirname(dst);
    if (!parent.empty()) {
        if (const auto why = make_directories(parent)) {
            throw Error("无法创建目录：" + parent + "（" + *why + "）");
        }
    }
}

void run_ffmpeg_cut(const std::string& src, const std::string& dst, double ss, double to) {
    const std::string ffmpeg = require_ffmpeg();
    // The folder is made before the length check, so even a clip too short to cut gets its folder.
    // The run's result is discarded here; cut_clip_checked is the variant that checks the output.
    _make_parent_folder(dst);
    auto args = _cut_arguments(src, dst, ss, to);
    if (!args) {
        return;
    }
    args->insert(args->begin(), ffmpeg);
    (void)_run_checked(*args);
}

bool separate_runs_requested() {
    const auto v = get_env("SONORIVE_PER_CLIP");
    // Any non-empty value other than "0" asks for separate runs: "1" or "yes" gives true, while
    // "0" or "" gives false.
    return v && !v->empty() && *v != "0";
}

// Searches the lowercased text for "mean_volume:", skips spaces, takes an optional '-' and a run
// of digits and dots, and needs "db" after optional spaces. For example, "mean_volume: -23.5 dB"
// gives -23.5. A match without such a number is skipped, and the search goes on one character
// later.
std::optional<double> _parse_mean_volume(std::string_view text) {
    const std::string lower = to_lower_ascii(text);
    const std::string_view key = "mean_volume:";
    auto is_ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t from = 0;
    while (true) {
        const size_t at = lower.find(key, from);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        from = at + 1;
        size_t i = at + key.size();
        while (i < lower.size() && is_ws(lower[i])) {
            ++i;
        }
        const size_t num_start = i;
        if (i < lower.size() && lower[i] == '-') {
            ++i;
        }
        const size_t digits_start = i;
        while (i < lower.size() &&
               (std::isdigit(static_cast<unsigned char>(lower[i])) || lower[i] == '.')) {
            ++i;
        }
        if (i == digits_start) {
            continue;
        }
        const size_t num_end = i;
        while (i < lower.size() && is_ws(lower[i])) {
            ++i;
        }
        if (lower.compare(i, 2, "db") != 0) {
            continue;
        }
        // If the run of digits and dots does not parse, for example "1.2.3", the result is nothing
        // and later matches are not tried.
        return parse_number(std::string_view(lower).substr(num_start, num_end - num_start));
    }
}

// With no ffmpeg, the result is nothing rather than an error. The exit code is not checked, and
// only the output is scanned.
std::optional<double> measure_mean_volume_db(const std::string& path) {
    auto ffmpeg = get_ff_paths().ffmpeg;
    if (!ffmpeg) {
        return std::nullopt;
    }
    const ProcessResult r =
        _run_checked({*ffmpeg, "-hide_banner", "-nostats", "-i", ff_file_arg(path), "-vn", "-af",
                      std::string(MONO_MIX_FILTER) + ",volumedetect", "-f", "null", "-"});
    return _parse_mean_volume(r.stderr_text + r.stdout_text);
}

void extract_wav_16k_mono(const std::string& input_media, const std::string& out_wav) {
    const std::string ffmpeg = require_ffmpeg("找不到 ffmpeg");
    run_extraction({ffmpeg, "-y", "-i", ff_file_arg(input_media), "-ac", "1", "-ar", "16000", "-vn",
                    ff_file_arg(out_wav)},
                   out_wav);
}

// Unlike extract_wav_16k_mono, this forces the wav format and reports only FFmpeg's last error
// line.
void extract_audio_to_wav16k_mono(const std::string& src_media, const std::string& wav_path) {
    const std::string ffmpeg = require_ffmpeg("找不到 ffmpeg（说话人分组需要先抽取音频）");
    run_extraction({ffmpeg, "-y", "-i", ff_file_arg(src_media), "-vn", "-ac", "1", "-ar", "16000",
                    "-f", "wav", ff_file_arg(wav_path)},
                   wav_path, true);
}

}  // namespace sonorive
