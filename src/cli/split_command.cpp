/*
 * Builds the split sub-command. Its options are registered with CLI11, and its callback runs
 * run_split. run_split turns the parsed options into a settings snapshot, gathers and
 * de-duplicates the input files, checks FFmpeg and the recognition settings, and picks the output
 * folder. It then hands a run plan to run_split_plan, whose status becomes the exit code. Any
 * problem found before the run prints one line to standard error and returns EXIT_USAGE.
 * _run_summary formats the count and failure list printed once the run is over.
 */
#include "cli/split_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <set>
#include <thread>

#include "asr/config.h"
#include "batch/failure_report.h"
#include "batch/parameter_check.h"
#include "batch/recognition_branch.h"
#include "batch/worker.h"
#include "cli/console.h"
#include "cli/many_files.h"
#include "cli/output_options.h"
#include "cli/progress_view.h"
#include "cli/split_run.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "intake/intake.h"
#include "media/ff_locate.h"
#include "media/process.h"

namespace sonorive {

namespace {

// Only validates: the text comes back unchanged, so the snapshot holds exactly what was typed (for
// example "-45" stays "-45"). A bad value throws an Error naming the option, which run_split turns
// into status 2.
std::string checked_number(const std::string& text, const char* option) {
    if (!read_whole_number(text)) {
        throw Error(std::string("选项 ") + option + " 需要一个整数，收到：" + text);
    }
    return text;
}

// Each preset becomes its own line, indented two spaces, and each line starts with a newline so
// the list can follow a sentence in help or error text. A preset with alias a, name N and values
// 400, -40, 120 prints as "a = N（400 / -40 / 120）".
std::string preset_list() {
    std::string out;
    for (const auto& p : silence_presets()) {
        out += std::string("\n  ") + p.alias + " = " + p.name + "（" +
               std::to_string(p.min_silence_len) + " / " + std::to_string(p.silence_thresh) +
               " / " + std::to_string(p.keep_silence) + "）";
    }
    return out;
}

}  // namespace

// Starts with the count line, then lists each failure's printable path and its message lines. The
// first kept line follows the path after " - ", and each later line starts a new line indented
// four spaces. For file x with message "a\n\nb" this gives "  x - a" and then "    b". A hint line
// follows when failure_hint finds one for the message.
std::string _run_summary(const RunOutcome& outcome, size_t total) {
    std::string out =
        run_count_text(total, static_cast<size_t>(outcome.finished), outcome.failures.size(),
                       static_cast<size_t>(outcome.skipped)) +
        "\n";
    if (outcome.failures.empty()) {
        return out;
    }
    out += "处理失败的文件：\n";
    for (const FailedFile& f : outcome.failures) {
        out += "  " + printable(f.path) + " - ";
        // FFmpeg's messages span several lines: each keeps its line, indented under the file.
        bool first = true;
        for (std::string_view line : split_lines_any(f.message)) {
            // Lines holding only whitespace (Unicode included) are dropped. first stays true until
            // a line is actually written, so a message whose leading lines are blank still begins
            // right after the dash.
            if (trim_unicode(line).empty()) {
                continue;
            }
            out += (first ? "" : "\n    ") + printable(line);
            first = false;
        }
        out += "\n";
        if (const auto hint = failure_hint(f.message)) {
            out += "    提示：" + *hint + "\n";
        }
    }
    return out;
}

// run_split calls this to check the settings before the run, and split_run passes it to the
// recognition branch. Both therefore read the token and settings from the same place.
ConfigObject cli_recognition_settings() {
    if (auto token = get_env(ACCESS_TOKEN_VARIABLE); token && !token->empty()) {
        return load_cfg_with_token(*token);
    }
    return load_cfg();
}

SettingsSnapshot settings_from_options(const SplitOptions& options) {
    SettingsSnapshot s;
    // Both the English alias and the stored mode name are accepted. For example, "asr" and
    // RECOGNITION_MODE both give RECOGNITION_MODE, while anything else throws.
    if (options.mode == "silence" || options.mode == SILENCE_MODE) {
        s.split_mode = SILENCE_MODE;
    } else if (options.mode == "asr" || options.mode == RECOGNITION_MODE) {
        s.split_mode = RECOGNITION_MODE;
    } else {
        throw Error("未知的分割模式：" + options.mode +
                    "（可用：silence、asr、静音检测、豆包语音识别）");
    }
    if (options.preset) {
        const SilencePreset* found = nullptr;
        // The loop does not stop at a match, so when several presets match, the last one found is
        // used. The name must match exactly; for the alias, only the user's text is lower-cased
        // (ASCII) before comparing.
        for (const auto& p : silence_presets()) {
            if (*options.preset == p.name || to_lower_ascii(*options.preset) == p.alias) {
                found = &p;
            }
        }
        if (found == nullptr) {
            throw Error("未知的预设：" + *options.preset + "，可用的预设：" + preset_list());
        }
        // Preset numbers are stored as decimal text, the same form as values typed on the command
        // line. The snapshot therefore holds one kind of value whichever way it was set.
        s.min_silence_len = std::to_string(found->min_silence_len);
        s.silence_thresh = std::to_string(found->silence_thresh);
        s.keep_silence = std::to_string(found->keep_silence);
    }
    // Values given one by one win over the preset's, as when a field is edited after choosing a
    // preset in the window.
    if (options.min_silence) {
        s.min_silence_len = checked_number(*options.min_silence, "--min-silence");
    }
    if (options.threshold) {
        s.silence_thresh = checked_number(*options.threshold, "--threshold");
    }
    if (options.keep_silence) {
        s.keep_silence = checked_number(*options.keep_silence, "--keep-silence");
    }
    s.min_clip_length = options.min_length.value_or("");
    s.max_clip_length = options.max_length.value_or("");
    s.split_by_speaker = options.speakers;
    s.output_dir = options.output;
    apply_output_options(options, s);
    return s;
}

// The steps that depend only on the user's input run in one try block, so any Error becomes a
// single stderr line and status 2. Settings are checked before any path is gathered, so a bad
// option is reported without touching the files.
int run_split(const SplitOptions& options) {
    SettingsSnapshot settings;
    std::vector<std::string> files;
    size_t jobs = 1;
    std::optional<Shard> shard;
    std::unique_ptr<RunReport> report;
    try {
        settings = settings_from_options(options);
        check_run_settings(settings);
        jobs = parse_jobs(options.jobs);
        if (options.shard) {
            shard = parse_shard(*options.shard);
        }
        // Paths from --files-from are appended after the command-line paths. With --files-from, an
        // empty command line is allowed.
        std::vector<std::string> paths = options.paths;
        if (options.files_from) {
            const auto listed = read_path_list(*options.files_from);
            paths.insert(paths.end(), listed.begin(), listed.end());
        } else if (paths.empty()) {
            throw Error("请给出要处理的文件或文件夹，或用 --files-from 给出文件列表。");
        }
        // Each path is gathered once, so that one giving nothing can be named; a file given twice
        // (or also through its folder) is split once.
        std::set<std::string> seen;
        // seen keeps the first position of each gathered path, so the run order follows the order
        // the paths were given. For example, if path x gives f1 and f2 and path y gives f2 and f3,
        // the files are f1, f2, f3.
        for (const auto& p : paths) {
            const std::vector<std::string> found = _gather_media_from_paths({p});
            // A path that gives nothing only gets a warning and the rest still run. Only an
            // entirely empty list stops the command, below.
            if (found.empty()) {
                write_stderr("已跳过：" + printable(p) + "（不存在，或不是支持的音频/视频文件）\n");
            }
            for (const std::string& file : found) {
                if (seen.insert(file).second) {
                    files.push_back(file);
                }
            }
        }
    } catch (const Error& e) {
        write_stderr(std::string(e.message()) + "\n");
        return EXIT_USAGE;
    }
    if (files.empty()) {
        write_stderr("没有可处理的音频/视频文件。\n");
        return EXIT_USAGE;
    }
    // FFmpeg is checked only after the inputs are known, so a mistyped option or path is reported
    // even on a machine without FFmpeg.
    if (!has_ffmpeg()) {
        write_stderr(missing_ffmpeg_message() + "\n");
        return EXIT_USAGE;
    }
    if (settings.split_mode == RECOGNITION_MODE) {
        // Every missing recognition field is reported in one message, together with the commands
        // to fill it in, before any file is processed.
        const auto missing = missing_doubao_settings(cli_recognition_settings());
        if (!missing.empty()) {
            write_stderr(
                doubao_incomplete_text(
                    missing, std::string("请先用 sonorive-cli config 完成填写：sonorive-cli "
                                         "config set doubao_app_id <APP ID>；Access Token "
                                         "用 sonorive-cli config set-token，或设置环境变量 ") +
                                 ACCESS_TOKEN_VARIABLE + "。") +
                "\n");
            return EXIT_USAGE;
        }
    }
    // Runs that share one list, or take up an earlier run, must find the same folder.
    const bool shared_folder = shard.has_value() || options.skip_done;
    // With --shard or --skip-done, _default_output_dir_for is told the folder must be shared. The
    // help text says an existing default folder is then reused rather than a new _2, _3 one being
    // made.
    if (settings.output_dir.empty()) {
        settings.output_dir = _default_output_dir_for(files, shared_folder);
    }
    if (options.report) {
        // The report is set up before the run starts, so a report path that cannot be used ends
        // the command with status 2 instead of surfacing later.
        try {
            report = std::make_unique<RunReport>(*options.report);
        } catch (const Error& e) {
            write_stderr(std::string(e.message()) + "\n");
            return EXIT_USAGE;
        }
    }
    write_stderr("输出目录：" + printable(settings.output_dir) + "\n");

    // The plan keeps every gathered file, and --shard only narrows plan.selected. The help text
    // says same-name folders are named by the full list, so every machine sharing the list names
    // them alike.
    RunPlan plan = whole_run_plan(std::move(files));
    if (shard) {
        plan.selected = shard_positions(plan.files.size(), *shard);
    }
    plan.jobs = jobs;
    plan.skip_done = options.skip_done;
    // Every FFmpeg child of the run, cutting batches included, shares one limit.
    set_child_process_limit(jobs * processor_count());
    return run_split_plan(plan, settings, report.get());
}

void register_split_command(CLI::App& app, int& exit_code) {
    // options is a shared_ptr copied into the callback, so the parsed values outlive this function
    // until CLI11 runs the callback. exit_code is captured by reference and must outlive parsing.
    auto options = std::make_shared<SplitOptions>();
    CLI::App* split =
        app.add_subcommand("split",
                           "按人声切分音频/视频文件：每段人声一个片段（FFmpeg 流复制，不重编码），"
                           "并在每个文件的文件夹里写 segments_meta.json。");
    split->footer(
        "每个文件的片段写入“输出目录/文件名（不含扩展名）/”：chunk_00001.mp3、chunk_00002.mp3 ……"
        "与 segments_meta.json；同一次运行中重名的文件依次使用 名称_2、名称_3 …… 文件夹。\n"
        "按 Ctrl-C 在当前步骤结束后停止；再按一次立即退出并结束正在运行的 FFmpeg。\n"
        "退出状态：0 全部完成；1 有文件处理失败（或无法创建输出目录）；130 被 Ctrl-C 停止；"
        "2 用法错误、参数超出范围、未找到 ffmpeg/ffprobe 或豆包配置不完整；"
        "3 标准输出或标准错误无法写入（例如管道的读取端已关闭），已立即停止。\n"
        "以 - 开头的文件名请写在 -- 之后，例如：sonorive-cli split -- -intro.mp3");
    split
        ->add_option(
            "paths", options->paths,
            "要处理的文件或文件夹（文件夹只取其中直接包含的音频/视频文件，不进入子文件夹）；"
            "支持 .aac .m4a .mp3 .ogg .wav .flac .ts .avi .m4v .mkv .mov .mp4 .webm")
        ->type_name("PATH");
    split
        ->add_option("-o,--output", options->output,
                     "输出目录；默认在输入文件旁新建“分割输出”（来自多个文件夹时为"
                     "“分割输出_批处理”），已存在时依次加 _2、_3 ……")
        ->type_name("DIR");
    split
        ->add_option("--mode", options->mode,
                     std::string("分割模式：silence（= 静音检测，默认）或 asr（= 豆包语音识别；APP "
                                 "ID 等用 sonorive-cli config 设置，Access Token 取自环境变量 ") +
                         ACCESS_TOKEN_VARIABLE + "，未设置时取自系统密钥环）")
        ->type_name("MODE");
    // The silence values are kept as text and checked by checked_number when the run starts, so a
    // bad number gets the program's own Chinese message and status 2.
    split->add_option("--min-silence", options->min_silence, "最小静音时长（毫秒），默认 400")
        ->type_name("MS");
    split
        ->add_option("--threshold", options->threshold,
                     "静音阈值（分贝，负数），默认 -40；负数可写作 --threshold=-45")
        ->type_name("DB");
    split->add_option("--keep-silence", options->keep_silence, "保留静音时长（毫秒），默认 120")
        ->type_name("MS");
    split
        ->add_option("--preset", options->preset,
                     "使用预设的三个静音参数（单独给出的 --min-silence / --threshold / "
                     "--keep-silence 优先）。可用中文名或简称（最小静音 / 阈值 / 保留静音）：" +
                         preset_list())
        ->type_name("NAME");
    split
        ->add_option("--max-length", options->max_length,
                     "最长片段（秒，可带小数）：更长的人声段在其中最安静处切开（豆包模式在词间"
                     "停顿最长处）；默认不限。流复制的片段实际可能多出一个音频包，视频多至一个"
                     "关键帧间隔；segments_meta.json 记录精确时间")
        ->type_name("SECONDS");
    split
        ->add_option("--min-length", options->min_length,
                     "最短片段（秒，可带小数）：更短的片段并入时间上更近的相邻片段（合并后不超过"
                     "最长片段时）；默认不限。两者都给出时最长须至少为最短的 2 倍，且不小于 1 秒")
        ->type_name("SECONDS");
    split->add_flag("--speakers", options->speakers,
                    "按音色分组（说话人分离）：不同说话人的片段放进 speaker_01、speaker_02 …… "
                    "文件夹（实验功能；缺少组件时按普通方式输出）");
    register_many_file_options(*split, *options);
    add_output_options(*split, *options);
    // The callback runs only when the split sub-command was given. It is the single place
    // exit_code is set from this command.
    split->callback([options, &exit_code] { exit_code = run_split(*options); });
}

}  // namespace sonorive
