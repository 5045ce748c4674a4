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

}  // namespace

SilenceParameters read_silence_parameters(const SettingsSnapshot& snap) {
    SilenceParameters p;
    p.min_silence_len = read_parameter(snap.min_silence_len, "最小静音时长(毫秒)");
    p.silence_thresh = read_parameter(snap.silence_thresh, "静音阈值(分贝)");
    p.keep_silence = read_parameter(snap.keep_silence, "保留静音时长(毫秒)");
    return p;
}

void check_run_settings(const SettingsSnapshot& snap) {
    (void)read_silence_parameters(snap);
}

}  // namespace sonorive
