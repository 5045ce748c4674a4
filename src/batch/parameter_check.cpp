/*
 * Turns a snapshot's setting texts into checked values for the worker and the front ends. The
 * silence parameters are read with read_whole_number, and check_run_settings then holds them to
 * fixed ranges; the clip length limits are read as decimal seconds and then checked against each
 * other. Every refusal is an Error carrying a message meant for the user.
 */
#include "batch/parameter_check.h"

#include <charconv>
#include <cmath>
#include <regex>

#include "common/error.h"
#include "common/text.h"

namespace sonorive {

namespace {

long long read_parameter(const std::string& text, const char* label) {
    // A decimal text is accepted and cut toward zero, so "400.9" gives 400; only text
    // read_whole_number rejects is refused.
    auto v = read_whole_number(text);
    if (!v) {
        throw Error(std::string("参数“") + label + "”不是有效的整数：" + text);
    }
    return *v;
}

// Values outside these ranges cannot describe silence (a threshold of 0 dB or more calls
// everything silent) and are refused before a run rather than tried.
void check_silence_ranges(const SilenceParameters& p) {
    if (p.min_silence_len < 0 || p.min_silence_len > 600000) {
        throw Error("参数“最小静音时长(毫秒)”超出范围：" + std::to_string(p.min_silence_len) +
                    "（应在 0 到 600000 之间）");
    }
    if (p.silence_thresh < -120 || p.silence_thresh >= 0) {
        throw Error("参数“静音阈值(分贝)”超出范围：" + std::to_string(p.silence_thresh) +
                    "（应为 -120 到 -1 之间的负数）");
    }
    // The kept silence has a floor of 0 but no upper bound.
    if (p.keep_silence < 0) {
        throw Error("参数“保留静音时长(毫秒)”超出范围：" + std::to_string(p.keep_silence) +
                    "（不能小于 0）");
    }
}

// A decimal text such as 10, 2.5 or .5 (blanks around it allowed); empty text is no limit.
std::optional<double> read_seconds(const std::string& text, const char* label) {
    const std::string t = trim_unicode(text);
    if (t.empty()) {
        return std::nullopt;
    }
    // The pattern accepts "10", "2.", "2.5" and ".5" but no exponent, unlike read_whole_number.
    static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+))");
    double v = 0.0;
    // from_chars takes no leading '+', so reading starts after one; the pattern has already
    // checked the sign and the rest.
    const char* begin = t.data() + (t[0] == '+' ? 1 : 0);
    const char* end = t.data() + t.size();
    const bool read = std::regex_match(t, decimal) && [&] {
        const auto r = std::from_chars(begin, end, v);
        return r.ec == std::errc() && r.ptr == end;
    }();
    if (!read || !std::isfinite(v)) {
        throw Error(std::string(label) + "不是有效的秒数：" + text);
    }
    // Zero and negative values are refused, so a limit that is given is always positive.
    if (v <= 0.0) {
        throw Error(std::string(label) + "必须大于 0 秒：" + text);
    }
    return v;
}

}  // namespace

ClipLengthLimits read_clip_length_limits(const SettingsSnapshot& snap) {
    ClipLengthLimits limits;
    limits.shortest = read_seconds(snap.min_clip_length, "最短片段时长");
    limits.longest = read_seconds(snap.max_clip_length, "最长片段时长");
    if (limits.longest && *limits.longest < 1.0) {
        throw Error("最长片段时长不能小于 1 秒：" + snap.max_clip_length);
    }
    // Checked only when both are set. Example: shortest 3 with longest 5 is refused since 5 < 6;
    // shortest 3 with longest 6 passes.
    if (limits.longest && limits.shortest && *limits.longest < 2.0 * *limits.shortest) {
        throw Error("最长片段时长（" + trim_unicode(snap.max_clip_length) +
                    " 秒）不能小于最短片段时长（" + trim_unicode(snap.min_clip_length) +
                    " 秒）的 2 倍");
    }
    return limits;
}

SilenceParameters read_silence_parameters(const SettingsSnapshot& snap) {
    SilenceParameters p;
    p.min_silence_len = read_parameter(snap.min_silence_len, "最小静音时长(毫秒)");
    p.silence_thresh = read_parameter(snap.silence_thresh, "静音阈值(分贝)");
    p.keep_silence = read_parameter(snap.keep_silence, "保留静音时长(毫秒)");
    return p;
}

void check_run_settings(const SettingsSnapshot& snap) {
    // The silence parameters are read and range-checked before the clip limits, so when both are
    // bad the reported value is a silence parameter's; the limits are read only for their checks.
    check_silence_ranges(read_silence_parameters(snap));
    (void)read_clip_length_limits(snap);
}

}  // namespace sonorive
