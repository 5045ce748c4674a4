/*
 * Binds the split command's output options to SplitOptions and later checks them into the settings
 * snapshot. add_output_options only binds the command-line texts. apply_output_options must run
 * after parsing: it lowers the format to ASCII lower case, and it throws Error for an unknown
 * format, for a WAV-only option used with copy, for a rate outside WAV_SAMPLE_RATES, or for an
 * unknown export list.
 */
#include "cli/output_options.h"

#include <CLI/CLI.hpp>

#include "cli/split_command.h"
#include "common/error.h"
#include "common/text.h"
#include "media/wav_clips.h"

namespace sonorive {

namespace {

// Joins the allowed rates with "、"; the result serves both the help text and the error message.
std::string rate_list() {
    std::string out;
    for (int r : WAV_SAMPLE_RATES) {
        out += (out.empty() ? "" : "、") + std::to_string(r);
    }
    return out;
}

}  // namespace

void add_output_options(CLI::App& split, SplitOptions& options) {
    split
        .add_option("--format", options.format,
                    "片段格式：copy（默认，流复制，保持源格式与视频）或 wav（16 位 PCM WAV，"
                    "按采样点精确切分；视频只取音频）")
        ->type_name("copy|wav");
    split
        .add_option("--sample-rate", options.sample_rate,
                    "WAV 片段的采样率：" + rate_list() + "；默认与源相同")
        ->type_name("N");
    split.add_flag("--mono", options.mono, "WAV 片段混为单声道");
    split
        .add_option("--export", options.exports,
                    "另外导出（可多选，用逗号分隔）：list = 输出目录下的 clips.list"
                    "（路径|说话人|语言|文本），csv = 输出目录下的 clips.csv，srt = 每个文件的"
                    "字幕 名称.srt，lab = 每个片段旁的 .lab 文本（仅豆包模式）。已有的 "
                    "clips.list / clips.csv 会接着写")
        ->type_name("LIST");
}

void apply_output_options(const SplitOptions& options, SettingsSnapshot& settings) {
    const std::string format = to_lower_ascii(options.format);
    if (format != CLIP_FORMAT_COPY && format != CLIP_FORMAT_WAV) {
        throw Error("未知的片段格式：" + options.format + "（可用：copy、wav）");
    }
    settings.clip_format = format;
    // Example: --format copy --mono is refused here, while --format WAV --mono passes because the
    // format was lowered above.
    if (format != CLIP_FORMAT_WAV && (options.sample_rate || options.mono)) {
        throw Error("--sample-rate 与 --mono 只用于 --format wav");
    }
    if (options.sample_rate) {
        // The round trip through to_string refuses any text that does not print back the same, so
        // "16000.5", "+16000" and "016000" all fail; only ASCII blanks around the number are
        // allowed, through trim_ascii.
        const auto rate = read_whole_number(*options.sample_rate);
        // Only the whole numbers of the list: "16000.5" is no rate.
        if (!rate || std::to_string(*rate) != trim_ascii(*options.sample_rate) ||
            !is_wav_sample_rate(static_cast<int>(*rate))) {
            throw Error("采样率只能是 " + rate_list() + "：" + *options.sample_rate);
        }
        settings.wav_sample_rate = static_cast<int>(*rate);
    }
    // wav_mono is always overwritten, so an absent flag clears it; the sample rate and the exports
    // keep their earlier values when they are not given.
    settings.wav_mono = options.mono;
    if (options.exports) {
        // An empty result means an unknown name, and the error quotes the whole option text.
        const auto set = parse_export_set(*options.exports);
        if (!set) {
            throw Error("未知的导出格式：" + *options.exports + "（可用：list、csv、srt、lab）");
        }
        settings.exports = *set;
    }
}

}  // namespace sonorive
