/*
 * Carries out a RunPlan. PlannedRun reads the output directory once and creates it, then handles
 * the selected files on the calling thread or on several lanes that take the next index under a
 * shared mutex. handle skips, splits, fails or stops each file and passes a FileEnd to report,
 * which keeps the tally and calls the caller's sink. A folder that cannot be created ends the
 * whole run through Aborted, and last sends the final message with the failures in list order.
 */
#include "batch/run_plan.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "batch/done_check.h"
#include "batch/output_layout.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

namespace {

constexpr auto kOn = ButtonState::Normal;
constexpr auto kOff = ButtonState::Disabled;

// A folder that cannot be created is no failure of one file: it ends the whole run.
void create_folder(const std::string& dir, const char* what) {
    if (dir.empty()) {
        return;  // the working directory
    }
    if (const auto why = make_directories(dir)) {
        throw Error(std::string("无法创建") + what + "：" + dir + "（" + *why + "），处理已中止。");
    }
}

// Ends the run: its folder could not be created.
struct Aborted {
    std::string why;
};

class PlannedRun {
  public:
    PlannedRun(const WorkerBranches& branches, const RunPlan& plan, const StopEvent& stop_event,
               MessageQueue& queue, const SettingsSource& settings, const FileEndSink& on_end)
        : branches_(branches),
          plan_(plan),
          stop_event_(stop_event),
          queue_(queue),
          settings_(settings),
          on_end_(on_end),
          total_(plan.selected.size()) {}

    RunOutcome run();

  private:
    // Percent of the selected files ended: with 4 selected and 1 ended it is 25.0, and an empty
    // selection divides by 1 so the result stays 0.
    double batch_progress(size_t done) const {
        return 100.0 * static_cast<double>(done) / static_cast<double>(total_ == 0 ? 1 : total_);
    }
    void sequential();
    void parallel(size_t lanes);
    // False when the run ends with this file (stop or folder failure).
    bool handle(size_t k, MessageQueue& queue);
    // Counts the file as ended; gives the progress and the stop button's state after it.
    std::pair<double, ButtonState> ended();
    void report(FileEnd end);
    RunOutcome last(std::string status, std::optional<double> progress);

    const WorkerBranches& branches_;
    const RunPlan& plan_;
    const StopEvent& stop_event_;
    MessageQueue& queue_;
    const SettingsSource& settings_;
    const FileEndSink& on_end_;
    const size_t total_;

    std::string output_dir_;
    // Set only when this run creates the output directory, so last removes it only then.
    bool output_dir_is_new_ = false;
    // Built from the whole file list only after the output directory exists; handle dereferences
    // it.
    std::optional<RunSources> sources_;

    std::mutex mutex_;  // guards what follows, when files run at once
    RunOutcome outcome_;
    // Each failure keeps its list position, because lanes end files out of order.
    std::vector<std::pair<size_t, FailedFile>> failures_;
    size_t ended_ = 0;
    std::optional<std::string> aborted_;
};

// The stop button stays on while files remain, so with total 3 the third call gives 100.0 and
// kOff.
std::pair<double, ButtonState> PlannedRun::ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    return {batch_progress(ended_), ended_ < total_ ? kOn : kOff};
}

// The tally changes under the mutex, but the sink is called outside it, on the handling thread, so
// a slow sink does not block other lanes.
void PlannedRun::report(FileEnd end) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (end.status) {
            case FileStatus::Done:
                ++outcome_.finished;
                break;
            case FileStatus::Skipped:
                ++outcome_.skipped;
                break;
            // A failure records its source path, base name and reason; the other statuses only
            // touch counters or the stop flag.
            case FileStatus::Failed: {
                const std::string& src = plan_.files[end.position];
                failures_.push_back(
                    {end.position, FailedFile{src, path_basename(src), end.message}});
                break;
            }
            case FileStatus::Stopped:
                outcome_.stopped = true;
                break;
        }
    }
    if (on_end_) {
        on_end_(end);
    }
}

bool PlannedRun::handle(size_t k, MessageQueue& queue) {
    const size_t position = plan_.selected[k];
    const std::string& src = plan_.files[position];
    const std::string name = path_basename(src);
    const std::string folder = join_path(output_dir_, plan_.folder_names[position]);
    FileEnd end;
    end.position = position;
    end.source = src;
    end.folder = folder;

    // A folder that finished_clip_count finds complete is counted as ended at once, without
    // creating or touching anything.
    if (plan_.skip_done) {
        if (const auto clips = finished_clip_count(folder)) {
            const auto [progress, stop_after] = ended();
            queue.put(progress_message("跳过（已完成）: " + name, progress, kOff, stop_after));
            end.status = FileStatus::Skipped;
            end.clips = *clips;
            report(std::move(end));
            return true;
        }
    }
    double start_progress = 0.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_progress = batch_progress(ended_);
    }
    queue.put(progress_message("正在处理: " + name, start_progress, kOff, kOn));
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    // Checked before creation so FileOutputs knows whether the folder is this run's own and may be
    // removed when empty.
    const bool folder_is_new = !entry_exists(folder);
    try {
        create_folder(folder, "输出文件夹");
    } catch (const std::exception& e) {
        // Thrown outside the per-file try below, so a folder failure ends the run instead of
        // failing just this file.
        throw Aborted{e.what()};
    }
    FileOutputs outputs(*sources_, src, folder, folder_is_new);

    // Every failure path tidies empty folders, counts the file as ended and reports it with its
    // elapsed time; an unknown exception gives an empty reason.
    auto fail = [&](std::string why) {
        outputs.remove_empty_folders();
        const auto [progress, stop_after] = ended();
        queue.put(progress_message("处理失败: " + name + " - " + why, progress, kOff, stop_after));
        end.status = FileStatus::Failed;
        end.seconds = seconds();
        end.message = std::move(why);
        report(std::move(end));
    };
    try {
        // Only a folder from an earlier run can hold a partial split to clear; a folder this call
        // created has nothing to clear.
        if (plan_.skip_done && !folder_is_new) {
            clear_unfinished_split(folder, *sources_);
        }
        end.clips = split_one_file(branches_, src, folder, outputs, stop_event_, queue, settings_);
    } catch (const Stopped&) {
        outputs.remove_empty_folders();
        end.status = FileStatus::Stopped;
        end.seconds = seconds();
        report(std::move(end));
        return false;
    } catch (const std::exception& e) {
        fail(e.what());
        return true;
    } catch (...) {
        fail("");
        return true;
    }
    const auto [progress, stop_after] = ended();
    queue.put(progress_message("完成: " + name, progress, kOff, stop_after));
    end.seconds = seconds();
    report(std::move(end));
    return true;
}

void PlannedRun::sequential() {
    for (size_t k = 0; k < total_; ++k) {
        if (stop_event_.is_set()) {
            outcome_.stopped = true;
            return;
        }
        try {
            if (!handle(k, queue_)) {
                return;
            }
        } catch (const Aborted& a) {
            aborted_ = a.why;
            return;
        }
    }
}

void PlannedRun::parallel(size_t lanes) {
    // Shared by every lane and touched only under mutex_: next is the next index into
    // plan_.selected, and ending tells the lanes to take no more.
    size_t next = 0;
    bool ending = false;
    auto lane = [&] {
        while (true) {
            size_t k = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ending || next >= total_) {
                    return;
                }
                // A stop seen before taking a file marks the run stopped and ends the lanes; files
                // already under way finish or stop by themselves.
                if (stop_event_.is_set()) {
                    outcome_.stopped = true;
                    ending = true;
                    return;
                }
                k = next++;
            }
            // Messages from this file carry its list position, so the receiver can tell the lanes'
            // files apart.
            MessageQueue tagged(queue_, plan_.selected[k]);
            bool go_on = false;
            try {
                go_on = handle(k, tagged);
            } catch (const Aborted& a) {
                std::lock_guard<std::mutex> lock(mutex_);
                aborted_ = aborted_.value_or(a.why);
            }
            // go_on also stays false after Aborted, so a folder failure keeps the other lanes from
            // taking more files.
            if (!go_on) {
                std::lock_guard<std::mutex> lock(mutex_);
                ending = true;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread runs a lane as well, so only lanes - 1 threads start, and all of them are
    // joined before run reads the outcome.
    for (size_t i = 1; i < lanes; ++i) {
        threads.emplace_back(lane);
    }
    lane();
    for (auto& t : threads) {
        t.join();
    }
}

RunOutcome PlannedRun::last(std::string status, std::optional<double> progress) {
    // An output folder this run made and left empty (every file failed) goes too.
    if (output_dir_is_new_) {
        remove_folder_if_empty(output_dir_);
    }
    // A stable sort by list position puts the failures in list order, whatever order the lanes
    // ended them in.
    std::stable_sort(failures_.begin(), failures_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : failures_) {
        outcome_.failures.push_back(std::move(f.second));
    }
    // The final message reverses the mid-run button states, turning the stop button off, and
    // carries the failures and a tally of total and finished.
    ProgressMessage m = progress_message(std::move(status), progress, kOn, kOff);
    m.failed_files = outcome_.failures;
    m.tally = RunTally{total_, static_cast<size_t>(outcome_.finished)};
    queue_.put(std::move(m));
    return outcome_;
}

RunOutcome PlannedRun::run() {
    try {
        output_dir_ = settings_().output_dir;
        output_dir_is_new_ = !output_dir_.empty() && !entry_exists(output_dir_);
        create_folder(output_dir_, "输出目录");
    } catch (const std::exception& e) {
        // Without an output directory no file is touched, and the final message has no progress.
        outcome_.aborted = true;
        return last(e.what(), std::nullopt);
    }
    sources_.emplace(plan_.files);

    // jobs 0 counts as 1, and there are never more lanes than files: jobs 8 with 3 files gives 3
    // lanes, and an empty selection gives 0.
    const size_t lanes = std::min(std::max<size_t>(plan_.jobs, 1), total_);
    if (lanes <= 1) {
        sequential();
    } else {
        parallel(lanes);
    }
    if (aborted_) {
        outcome_.aborted = true;
        return last(*aborted_, std::nullopt);
    }
    if (outcome_.stopped) {
        return last("已停止", 100.0);
    }
    return last("处理完成", 100.0);
}

}  // namespace

std::vector<std::string> plan_folder_names(const std::vector<std::string>& files) {
    std::set<std::string> taken;  // without letter case: on Windows Talk and talk are one folder
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const std::string& file : files) {
        const std::string base = _base_name(path_basename(file));
        std::string name = base;
        // Bases Talk, talk and Talk give Talk, talk_2 and Talk_3; the third tries talk and talk_2
        // first because both are taken, ignoring case.
        for (int n = 2; taken.count(to_lower_ascii(name)) != 0; ++n) {
            name = base + "_" + std::to_string(n);
        }
        taken.insert(to_lower_ascii(name));
        names.push_back(std::move(name));
    }
    return names;
}

RunPlan whole_run_plan(std::vector<std::string> files) {
    RunPlan plan;
    plan.folder_names = plan_folder_names(files);
    plan.selected.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        plan.selected[i] = i;
    }
    plan.files = std::move(files);
    return plan;
}

RunOutcome process_run_plan(const WorkerBranches& branches, const RunPlan& plan,
                            const StopEvent& stop_event, MessageQueue& queue,
                            const SettingsSource& settings, const FileEndSink& on_end) {
    PlannedRun run(branches, plan, stop_event, queue, settings, on_end);
    return run.run();
}

}  // namespace sonorive
