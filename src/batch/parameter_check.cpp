#include "batch/parameter_check.h"

#include "common/error.h"

namespace sonorive {

namespace {

long long read_parameter(const std::string& text, const char* label) {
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
    if (p.keep_silence < 0) {
        throw Error("参数“保留静音时长(毫秒)”超出范围：" + std::to_string(p.keep_silence) +
                    "（不能小于 0）");
    }
}

}  // namespace

SilenceParameters read_silence_parameters(const SettingsSnapshot& snap) {
    SilenceParameters p;
    p.min_silence_len = read_parameter(snap.min_silence_len, "最小静音时长(毫秒)");
    p.silence_thresh = read_parameter(snap.silence_thresh, "静音阈值(分贝)");
    p.keep_silence = read_parameter(snap.keep_silence, "保留静音时长(毫秒)");
    return p;
}

void check_run_settings(const SettingsSnapshot& snap) {
    check_silence_ranges(read_silence_parameters(snap));
}

}  // namespace sonorive
