/*
 * Builds FFmpeg command lines that run silencedetect over a mono mix of a file's audio, and turns
 * FFmpeg's message lines into silence intervals. Lines reach a SilencePairer either one by one
 * while FFmpeg runs, with "time=" positions turned into percentages, or all at once after it
 * exits. The pairer keeps a pending start between calls, so lines must be fed in the order FFmpeg
 * wrote them.
 */
#include "segmentation/silence_detect.h"

#include <algorithm>
#include <charconv>

#include "common/error.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/process.h"

namespace sonorive {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// First match of "<key>\s*([\d.]+)"; the captured run, or nothing.
std::optional<std::string_view> find_value(std::string_view line, std::string_view key) {
    // Searching again from one past each hit lets a key followed by no number be skipped: in
    // "silence_start: x silence_start: 1.5" the result is "1.5".
    size_t from = 0;
    while (true) {
        const size_t at = line.find(key, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        from = at + 1;
        size_t i = at + key.size();
        while (i < line.size() && is_ws(line[i])) {
            ++i;
        }
        const size_t start = i;
        // The run may hold several dots, such as "1.2.3"; whether it is a number is left to the
        // caller's parse.
        while (i < line.size() && (is_digit(line[i]) || line[i] == '.')) {
            ++i;
        }
        if (i > start) {
            return line.substr(start, i - start);
        }
    }
}

}  // namespace

std::vector<std::string> _detector_command(const std::string& ffmpeg, const std::string& path,
                                           const std::string& chain, bool stats,
                                           const std::vector<std::string>& output) {
    std::vector<std::string> cmd{ffmpeg, "-hide_banner"};
    if (!stats) {
        cmd.push_back("-nostats");
    }
    // The -vn option drops video so only the audio passes through the chain.
    cmd.insert(cmd.end(), {"-i", ff_file_arg(path), "-vn", "-af", chain});
    cmd.insert(cmd.end(), output.begin(), output.end());
    return cmd;
}

std::vector<std::string> _detector_command(const std::string& ffmpeg, const std::string& path,
                                           const std::string& chain, bool stats) {
    // With no output given, the null muxer consumes the filtered audio and writes nothing.
    return _detector_command(ffmpeg, path, chain, stats, {"-f", "null", "-"});
}

std::string _silencedetect(long long min_silence_len_ms, long long silence_thresh_db) {
    // Clamped to one millisecond: 400 gives "d=0.400", and 0 or a negative length gives "d=0.001".
    const double seconds = std::max(0.001, static_cast<double>(min_silence_len_ms) / 1000.0);
    return "silencedetect=noise=" + std::to_string(silence_thresh_db) +
           "dB:d=" + format_fixed(seconds, 3);
}

std::string _silence_filter(long long min_silence_len_ms, long long silence_thresh_db) {
    return std::string(MONO_MIX_FILTER) + "," +
           _silencedetect(min_silence_len_ms, silence_thresh_db);
}

void SilencePairer::feed(std::string_view line) {
    if (auto s = find_value(line, "silence_start:")) {
        // A start that fails to parse clears the pending flag, so the end that follows it is
        // ignored.
        const auto v = parse_double_exact(*s);
        has_pending_ = v.has_value();
        pending_ = v.value_or(0.0);
        return;
    }
    if (!has_pending_) {
        return;
    }
    if (auto e = find_value(line, "silence_end:")) {
        if (auto end = parse_double_exact(*e)) {
            intervals_.push_back(SilenceInterval{pending_, *end});
        }
        // The pending start is used up even when the end fails to parse, so that end yields no
        // interval.
        has_pending_ = false;
    }
}

std::optional<double> _parse_ff_time_to_seconds(std::string_view line) {
    size_t from = 0;
    while (true) {
        const size_t at = line.find("time=", from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        from = at + 1;
        // The index 5 is the length of "time=".
        size_t i = at + 5;
        auto run = [&](bool dots) {
            const size_t b = i;
            while (i < line.size() && (is_digit(line[i]) || (dots && line[i] == '.'))) {
                ++i;
            }
            return line.substr(b, i - b);
        };
        const std::string_view h = run(false);
        // A hit without the H:M: shape, such as "time=N/A", is skipped and the search goes on from
        // one past it.
        if (h.empty() || i >= line.size() || line[i] != ':') {
            continue;
        }
        ++i;
        const std::string_view m = run(false);
        if (m.empty() || i >= line.size() || line[i] != ':') {
            continue;
        }
        ++i;
        const std::string_view s = run(true);
        if (s.empty()) {
            continue;
        }
        const auto hours = parse_double_exact(h);
        const auto minutes = parse_double_exact(m);
        const auto seconds = parse_double_exact(s);
        // Once the shape matches, a failed parse ends the search instead of trying later hits.
        if (!hours || !minutes || !seconds) {
            return std::nullopt;
        }
        // "time=00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds.
        return *hours * 3600.0 + *minutes * 60.0 + *seconds;
    }
}

std::string _safe_decode_line(std::string_view bytes) {
    return safe_decode(bytes);
}

std::vector<SilenceInterval> _stream_silences(
    const std::vector<std::string>& cmd, double duration, const ProgressCallback& progress_cb,
    const std::function<void(std::string_view raw_line)>& also, const ChunkCallback& on_stdout) {
    SilencePairer pairer;
    run_with_stderr_lines(
        cmd,
        [&](std::string_view raw) {
            if (also) {
                also(raw);
            }
            const std::string line = _safe_decode_line(raw);
            // A duration of zero or less sends no percentages and so avoids a division by zero;
            // 62.5 s of 125 s gives 50, and values are capped at 99 until the run has ended.
            if (progress_cb && duration > 0) {
                if (auto pos = _parse_ff_time_to_seconds(line)) {
                    progress_cb(std::clamp(*pos / duration * 100.0, 0.0, 99.0));
                }
            }
            pairer.feed(line);
        },
        on_stdout);
    // Only reached once run_with_stderr_lines returns; if it throws, no 100 is sent.
    if (progress_cb) {
        progress_cb(100.0);
    }
    return pairer.intervals();
}

std::vector<SilenceInterval> stream_detect_silences_with_progress(
    const std::string& path, long long min_silence_len_ms, long long silence_thresh_db,
    double duration, const ProgressCallback& progress_cb) {
    const std::string ffmpeg = require_ffmpeg();
    // Stats are kept because the percentages are read from FFmpeg's "time=" progress lines.
    return _stream_silences(
        _detector_command(ffmpeg, path, _silence_filter(min_silence_len_ms, silence_thresh_db),
                          true),
        duration, progress_cb, nullptr);
}

std::vector<SilenceInterval> ffmpeg_detect_silences(const std::string& path,
                                                    long long min_silence_len_ms,
                                                    long long silence_thresh_db) {
    const std::string ffmpeg = require_ffmpeg();
    // Progress lines are not needed here, since the messages are parsed only after the run.
    const ProcessResult r = _run_checked(_detector_command(
        ffmpeg, path, _silence_filter(min_silence_len_ms, silence_thresh_db), false));
    SilencePairer pairer;
    for (std::string_view line : split_lines_any(r.stderr_text)) {
        pairer.feed(line);
    }
    return pairer.intervals();
}

}  // namespace sonorive
