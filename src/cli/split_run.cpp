/*
 * Runs a split plan. A worker thread processes the files and posts progress messages to a queue,
 * while the calling thread drains that queue into a view and writes the view's text to standard
 * output. View holds either a single-line ProgressView or a per-file ParallelView, chosen from the
 * plan. Once the worker has ended, the remaining messages, the view's closing text and
 * _run_summary are written, and the outcome decides the exit status. The file also registers the
 * many-file options.
 */
#include "cli/split_run.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <map>
#include <thread>
#include <variant>

#include "batch/recognition_branch.h"
#include "cli/console.h"
#include "cli/parallel_view.h"
#include "cli/progress_view.h"
#include "cli/split_command.h"
#include "common/paths.h"

namespace sonorive {

namespace {

// Each file's name, and for a name that several files share, its folder's name too, so that the
// lines of files handled at once can be told apart.
std::vector<std::string> file_labels(const RunPlan& plan) {
    // Names are counted over every file in the plan, not just the selected ones, so a label is the
    // same in every shard. For example, a/x.mp3 and b/x.mp3 both get their plan.folder_names entry
    // appended, while a lone y.mp3 stays "y.mp3".
    std::map<std::string, int> uses;
    for (const auto& f : plan.files) {
        ++uses[path_basename(f)];
    }
    std::vector<std::string> labels;
    labels.reserve(plan.files.size());
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const std::string name = path_basename(plan.files[i]);
        labels.push_back(uses[name] > 1 ? name + "（" + plan.folder_names[i] + "）" : name);
    }
    return labels;
}

// One file at a time shows as the window's status line does; several at once need their names.
class View {
  public:
    View(const RunPlan& plan, bool live, int columns) {
        // ParallelView is used only when more than one file may run at once and more than one is
        // selected. A single selected file keeps the plain status line even with --jobs above 1.
        if (plan.jobs > 1 && plan.selected.size() > 1) {
            std::vector<std::string> names = file_labels(plan);
            view_.emplace<ParallelView>(std::move(names), plan.selected.size(), live, columns);
        } else {
            view_.emplace<ProgressView>(plan.selected.size(), live, columns);
        }
    }
    std::string apply(const ProgressMessage& m) {
        return std::visit([&](auto& v) { return v.apply(m); }, view_);
    }
    std::string finish() {
        return std::visit([](auto& v) { return v.finish(); }, view_);
    }

  private:
    // ProgressView declares only a three-argument constructor, and the variant's default
    // constructor would need its first alternative to be default-constructible. This initializer
    // builds a placeholder ProgressView that the constructor body then replaces.
    std::variant<ProgressView, ParallelView> view_{std::in_place_type<ProgressView>, 0, false, 0};
};

}  // namespace

void register_many_file_options(CLI::App& split, SplitOptions& options) {
    split
        .add_option("--jobs", options.jobs,
                    "同时处理的文件数（默认 1；auto = 处理器数）。所有文件的 FFmpeg 进程合计不超过 "
                    "该数 × 处理器数")
        ->type_name("N|auto");
    split
        .add_option("--files-from", options.files_from,
                    "从文件读取要处理的路径：每行一个（UTF-8），空行跳过；- 表示标准输入。"
                    "与命令行上的路径一样检查，排在它们之后")
        ->type_name("FILE");
    split
        .add_option("--shard", options.shard,
                    "只处理完整列表（文件夹展开、去重之后）中位置除以 N 余 K 的文件（0 ≤ K < N），"
                    "供多台机器分担一个列表；重名文件夹按完整列表命名，默认输出目录已存在时沿用")
        ->type_name("K/N");
    split.add_flag("--skip-done", options.skip_done,
                   "跳过文件夹中已有完整 segments_meta.json（其列出的片段都存在且非空）的文件；"
                   "未完成的文件夹先删除旧片段再重做。默认输出目录已存在时沿用");
    split
        .add_option("--report", options.report,
                    "每个文件结束时向 FILE 追加一行 JSON：source、folder、status"
                    "（done/failed/skipped/stopped）、clips、seconds、message")
        ->type_name("FILE");
}

int run_split_plan(const RunPlan& plan, const SettingsSnapshot& settings, RunReport* report) {
    StopEvent stop_event;
    MessageQueue queue;
    RunOutcome outcome;
    const bool live = stdout_is_terminal();
    // Terminal columns are asked for only when standard output is a terminal; otherwise 0 is
    // passed, since the width matters only for a live line.
    View view(plan, live, live ? terminal_columns() : 0);
    {
        InterruptWatcher watcher(stop_event);
        std::atomic<bool> done{false};
        // The lambda captures by reference. outcome and done are written by the worker and read
        // here only after done or join, and settings is copied into the getter that
        // process_run_plan calls.
        std::thread worker([&] {
            WorkerBranches branches = WorkerBranches::installed();
            branches.recognize = make_recognition_branch(cli_recognition_settings);
            FileEndSink on_end;
            if (report != nullptr) {
                on_end = [report](const FileEnd& end) { report->add(end); };
            }
            outcome = process_run_plan(
                branches, plan, stop_event, queue, [settings] { return settings; }, on_end);
            done = true;
        });
        // done is checked only after a 100 ms wait comes back empty, so messages already queued
        // are shown before the loop ends.
        while (true) {
            auto m = queue.get_for(std::chrono::milliseconds(100));
            if (m) {
                write_stdout(view.apply(*m));
            } else if (done) {
                break;
            }
        }
        // The join makes the worker's outcome visible here and guarantees it posts nothing more.
        // try_get then picks up any messages posted between the last wait and done being set.
        worker.join();
        while (auto m = queue.try_get()) {
            write_stdout(view.apply(*m));
        }
        write_stdout(view.finish());
        write_stdout(_run_summary(outcome, plan.selected.size()));
        // Status 130 requires both a stopped run and a Ctrl-C seen by the watcher. A stop without
        // Ctrl-C, an abort or any failed file gives 1.
        if (outcome.stopped && watcher.interrupted()) {
            return EXIT_INTERRUPTED;
        }
    }
    if (outcome.stopped || outcome.aborted || !outcome.failures.empty()) {
        return EXIT_SOME_FAILED;
    }
    return EXIT_ALL_FINISHED;
}

}  // namespace sonorive
