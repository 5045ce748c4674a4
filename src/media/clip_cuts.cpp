#include "media/clip_cuts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/output_seek.h"
#include "media/output_seek_mov.h"
#include "media/process.h"
#include "media/timeline_prefetch.h"

namespace sonorive {

namespace {

// Options that change only what FFmpeg says, never what it writes: the last line of its
// standard error is then the error that ended it.
const std::vector<std::string> kQuiet{"-hide_banner", "-nostats", "-loglevel", "error"};

// Standard input, output and error, and what else a run may open besides the clips' files.
constexpr size_t kReservedFiles = 16;
// Below this many clips a batch is not split further to keep more processors busy: starting a
// run costs about as much as cutting a few clips.
constexpr size_t kFewestClipsToSpread = 8;

// What an earlier run left at a clip's path is replaced, never written through: a link there is
// removed itself, not followed. Afterwards whatever lies at the path is this run's own.
void clear_clip_path(const std::string& dst) {
    if (const auto why = remove_entry_unfollowed(dst)) {
        throw Error("无法替换已有的文件：" + dst + "（" + *why + "）");
    }
}

// Removes a clip this run wrote (in part); a link or folder at the path is none.
void remove_own_clip(const std::string& dst) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(to_path(dst), ec))) {
        std::filesystem::remove(to_path(dst), ec);
    }
}

bool clip_written(const std::string& dst) {
    std::error_code ec;
    const auto p = to_path(dst);
    if (!std::filesystem::is_regular_file(p, ec)) {
        return false;
    }
    const auto size = std::filesystem::file_size(p, ec);
    return !ec && size > 0;
}

// Why a clip is missing after a run: FFmpeg's own words when it has any.
std::string failure_text(const ProcessResult& r) {
    std::string line = _last_error_line(r.stderr_text);
    if (!line.empty()) {
        return line;
    }
    if (r.exit_code != 0) {
        return "FFmpeg 异常结束（退出码 " + std::to_string(r.exit_code) + "）";
    }
    return "FFmpeg 没有写出这个文件";
}

// How every output ends, as the single cut's does: stream copy into the clip.
std::vector<std::string> with_copy_tail(std::vector<std::string> args, const std::string& dst) {
    args.insert(args.end(), {"-c", "copy", "-avoid_negative_ts", "1", "-reset_timestamps", "1",
                             ff_file_arg(dst)});
    return args;
}

// The pieces of one clip in a batch command: its input and its output (at position `n`).
std::vector<std::string> input_arguments(const std::string& src, const std::string& start) {
    return {"-ss", start, "-i", ff_file_arg(src)};
}

std::vector<std::string> output_arguments(size_t n, const std::string& length,
                                          const std::string& dst) {
    const std::string index = std::to_string(n);
    // Chapters come from the clip's own input, shifted by its own start, as in the single cut
    // (by default FFmpeg would take the first input's).
    return with_copy_tail({"-map", index, "-map_chapters", index, "-t", length}, dst);
}

// With one shared input: the clip's output, seeking on the output side to the packets the single
// cut copies; nothing when no such seek exists.
std::optional<std::vector<std::string>> shared_output_arguments(
    const PacketTimeline& timeline, const std::pair<std::string, std::string>& times,
    const std::string& dst, int64_t read_from_us) {
    const auto start = _microseconds_of(times.first);
    const auto length = _microseconds_of(times.second);
    if (!start || !length) {
        throw Error("无法解析剪切时间：" + times.first + " " + times.second);
    }
    std::vector<std::string> args{"-map", "0"};
    if (timeline.mov) {
        // Proven with the muxers of these names only.
        const auto seek = _mov_family_name(dst)
                              ? _mov_output_seek_for(*timeline.mov, *start, *length, read_from_us)
                              : std::nullopt;
        if (!seek) {
            return std::nullopt;
        }
        args.insert(args.end(),
                    {"-ss", _seconds_text(seek->start_us), "-t", _seconds_text(seek->length_us),
                     "-output_ts_offset", _seconds_text(seek->ts_offset_us)});
    } else {
        const OutputSeek seek = _output_seek_for(timeline, *start, *length, read_from_us);
        args.insert(args.end(),
                    {"-ss", _seconds_text(seek.start_us), "-t", _seconds_text(seek.length_us)});
    }
    return with_copy_tail(std::move(args), dst);
}

// Where the shared input of a batch whose earliest clip starts at `earliest_us` seeks.
int64_t shared_read_from(const PacketTimeline& timeline, int64_t earliest_us) {
    return timeline.mov ? _mov_read_from(*timeline.mov, earliest_us) : earliest_us;
}

// Whether the clip with these times is cut from the shared read (otherwise from its own input).
bool from_shared_read(const PacketTimeline* shared,
                      const std::pair<std::string, std::string>& times) {
    if (shared == nullptr) {
        return false;
    }
    if (shared->mov) {
        return true;  // every MP4 or M4A clip has its seek, or the whole file keeps the old way
    }
    const auto start = _microseconds_of(times.first);
    return start && _shared_read_settles(*shared, *start);
}

// What one clip adds to a batch command at output position `n`: its input (none when it comes
// from the shared input) and its output.
std::vector<std::string> clip_arguments(const std::string& src,
                                        const std::pair<std::string, std::string>& times, size_t n,
                                        const std::string& dst, const PacketTimeline* shared) {
    if (from_shared_read(shared, times)) {
        // Read from the file's start: the longest seek texts a clip can have.
        if (auto args = shared_output_arguments(*shared, times, dst, 0)) {
            return *args;
        }
        // No seek from there (the run then checks each batch's own): texts as long as any.
        const std::string longest =
            _seconds_text(-(_microseconds_of(times.first).value_or(0) +
                            _microseconds_of(times.second).value_or(0) + 1000000));
        return with_copy_tail(
            {"-map", "0", "-ss", longest, "-t", longest, "-output_ts_offset", longest}, dst);
    }
    auto args = input_arguments(src, times.first);
    // Its input comes after the shared one, if any: the index has at most as many digits.
    const auto out = output_arguments(shared != nullptr ? n + 1 : n, times.second, dst);
    args.insert(args.end(), out.begin(), out.end());
    return args;
}

// UTF-16 units that the arguments add to a command line, one blank before each.
size_t added_units(const std::vector<std::string>& args) {
    size_t units = 0;
    for (const auto& a : args) {
        units += 1 + utf8_to_utf16(quote_windows_argument(a)).size();
    }
    return units;
}

// The program and its options; with a shared input, that input, read from `read_from_us`.
std::vector<std::string> head_of_command(const std::string& ffmpeg, const std::string& src,
                                         const PacketTimeline* shared, int64_t read_from_us) {
    std::vector<std::string> cmd{ffmpeg, "-y"};
    cmd.insert(cmd.end(), kQuiet.begin(), kQuiet.end());
    if (shared != nullptr) {
        cmd.insert(cmd.end(), {"-ss", _seconds_text(read_from_us), "-i", ff_file_arg(src)});
    }
    return cmd;
}

// The earliest start of the batch's clips, in microseconds.
int64_t earliest_start(const std::vector<ClipCut>& clips, const std::vector<size_t>& batch) {
    int64_t earliest = INT64_MAX;
    for (size_t k : batch) {
        const auto times = _cut_start_and_length(clips[k].start, clips[k].end);
        const auto us = times ? _microseconds_of(times->first) : std::nullopt;
        if (!us) {
            throw Error("无法解析剪切时间：" + format_fixed(clips[k].start, 3));
        }
        earliest = std::min(earliest, *us);
    }
    return earliest;
}

// Whether every clip of every batch has an output-side seek from its batch's shared input.
bool shared_seeks_exist(const std::vector<ClipCut>& clips,
                        const std::vector<std::vector<size_t>>& batches,
                        const PacketTimeline& shared) {
    for (const auto& batch : batches) {
        const int64_t read_from = shared_read_from(shared, earliest_start(clips, batch));
        for (size_t k : batch) {
            const auto times = _cut_start_and_length(clips[k].start, clips[k].end);
            if (times && !from_shared_read(&shared, *times)) {
                continue;  // cut from an input of its own
            }
            if (!times || !shared_output_arguments(shared, *times, clips[k].dst, read_from)) {
                return false;
            }
        }
    }
    return true;
}

struct BatchOutcome {
    bool finished = false;
    ProcessResult run;
    std::exception_ptr error;
};

// After clip `failed` of batch `failed_batch` could not be written: the clips after it that a run
// which did not succeed wrote (possibly in part) are removed. Batches from `launched` on never
// ran: what lies at their clips' paths is not this run's.
void remove_unsure_clips(const std::vector<ClipCut>& clips,
                         const std::vector<std::vector<size_t>>& batches,
                         const std::vector<BatchOutcome>& outcomes, size_t launched,
                         size_t failed_batch, size_t failed) {
    for (size_t b = 0; b < launched; ++b) {
        const bool succeeded = b != failed_batch && outcomes[b].finished && !outcomes[b].error &&
                               outcomes[b].run.exit_code == 0;
        if (succeeded) {
            continue;
        }
        for (size_t k : batches[b]) {
            if (k > failed) {
                remove_own_clip(clips[k].dst);
            }
        }
    }
}

}  // namespace

bool _shared_read_pays(const std::vector<ClipCut>& clips) {
    // A clip's own input reads the source up to its start to seek there; listing the packets
    // reads the whole source and costs about as much as seeking through it a few times over.
    constexpr double kListingInSeeks = 4.0;
    double seeking = 0.0;
    double end = 0.0;
    for (const ClipCut& c : clips) {
        seeking += std::max(0.0, c.start);
        end = std::max(end, c.end);
    }
    return seeking > kListingInSeeks * end;
}

CutBatchLimits CutBatchLimits::here() {
    CutBatchLimits l;
    // The Windows limit holds everywhere, so a batch is planned alike on every platform.
    l.max_command_units = WINDOWS_COMMAND_LINE_LIMIT;
    l.max_open_files = child_open_file_limit();
    return l;
}

std::vector<std::string> _batch_cut_command(const std::string& ffmpeg, const std::string& src,
                                            const std::vector<ClipCut>& clips,
                                            const std::vector<size_t>& batch,
                                            const PacketTimeline* shared) {
    // The shared input only where a clip of the batch comes from it.
    const bool any_shared = std::any_of(batch.begin(), batch.end(), [&](size_t k) {
        const auto times = _cut_start_and_length(clips[k].start, clips[k].end);
        return times && from_shared_read(shared, *times);
    });
    const PacketTimeline* used = any_shared ? shared : nullptr;
    const int64_t read_from =
        used != nullptr ? shared_read_from(*used, earliest_start(clips, batch)) : 0;
    std::vector<std::string> cmd = head_of_command(ffmpeg, src, used, read_from);
    std::vector<std::string> outputs;
    size_t next_input = used != nullptr ? 1 : 0;
    for (size_t k : batch) {
        const ClipCut& c = clips[k];
        const auto times = _cut_start_and_length(c.start, c.end);
        if (!times) {
            throw Error("片段太短，无需剪切");  // the planner never puts such a clip in a batch
        }
        if (from_shared_read(used, *times)) {
            const auto out = shared_output_arguments(*used, *times, c.dst, read_from);
            if (!out) {
                throw Error("无法从共用的输入剪切片段：" + c.dst);  // shared_seeks_exist said so
            }
            outputs.insert(outputs.end(), out->begin(), out->end());
            continue;
        }
        const auto in = input_arguments(src, times->first);
        cmd.insert(cmd.end(), in.begin(), in.end());
        const auto out = output_arguments(next_input++, times->second, c.dst);
        outputs.insert(outputs.end(), out.begin(), out.end());
    }
    cmd.insert(cmd.end(), outputs.begin(), outputs.end());
    return cmd;
}

std::vector<std::vector<size_t>> _plan_cut_batches(
    const std::string& ffmpeg, const std::string& src, const std::vector<ClipCut>& clips,
    const CutBatchLimits& limits, size_t runs_at_once, const PacketTimeline* shared) {
    // The head with the longest start a batch can read from.
    double latest = 0.0;
    for (const ClipCut& c : clips) {
        latest = std::max(latest, c.start);
    }
    const size_t head_units = windows_command_line_units(
        head_of_command(ffmpeg, src, shared, static_cast<int64_t>(latest * 1e6) + 1000));
    // Each clip holds its output open, and its own input unless it comes from the shared one.
    const size_t files_per_clip = shared != nullptr && shared->unsettled.empty() ? 1 : 2;
    const size_t by_files = limits.max_open_files > kReservedFiles + files_per_clip
                                ? (limits.max_open_files - kReservedFiles) / files_per_clip
                                : 1;
    size_t max_clips = std::max<size_t>(
        1,
        std::min(shared != nullptr ? limits.max_clips_sharing_input : limits.max_clips, by_files));
    const size_t to_cut =
        static_cast<size_t>(std::count_if(clips.begin(), clips.end(), [](const ClipCut& c) {
            return _cut_start_and_length(c.start, c.end).has_value();
        }));
    if (to_cut > 0) {
        auto ceil_div = [](size_t a, size_t b) { return (a + b - 1) / b; };
        const size_t wanted = std::max(
            ceil_div(to_cut, max_clips),
            std::min(std::max<size_t>(1, runs_at_once), ceil_div(to_cut, kFewestClipsToSpread)));
        max_clips = std::min(max_clips, ceil_div(to_cut, wanted));
    }

    std::vector<std::vector<size_t>> batches;
    std::vector<size_t> current;
    size_t units = head_units;
    for (size_t k = 0; k < clips.size(); ++k) {
        const auto times = _cut_start_and_length(clips[k].start, clips[k].end);
        if (!times) {
            continue;
        }
        const size_t n = current.size();
        const size_t clip_units = added_units(clip_arguments(src, *times, n, clips[k].dst, shared));
        if (!current.empty() &&
            (current.size() >= max_clips || units + clip_units > limits.max_command_units)) {
            batches.push_back(std::move(current));
            current.clear();
            units = head_units;
            // The clip's output index restarts at 0 in the new batch.
            const size_t fresh = added_units(clip_arguments(src, *times, 0, clips[k].dst, shared));
            units += fresh;
        } else {
            units += clip_units;
        }
        current.push_back(k);
    }
    if (!current.empty()) {
        batches.push_back(std::move(current));
    }
    return batches;
}

std::optional<std::string> cut_clip_checked(const std::string& src, const ClipCut& clip) {
    const std::string ffmpeg = require_ffmpeg();
    _make_parent_folder(clip.dst);
    auto args = _cut_arguments(src, clip.dst, clip.start, clip.end);
    if (!args) {
        return std::nullopt;
    }
    clear_clip_path(clip.dst);
    std::vector<std::string> cmd{ffmpeg};
    cmd.insert(cmd.end(), kQuiet.begin(), kQuiet.end());
    cmd.insert(cmd.end(), args->begin(), args->end());
    const ProcessResult r = _run_checked(cmd);
    if (r.exit_code == 0 && clip_written(clip.dst)) {
        return std::nullopt;
    }
    // What a failed run left (a clip cut short by a full disk) is no clip.
    remove_own_clip(clip.dst);
    return failure_text(r);
}

CutRunResult run_ffmpeg_cuts(const std::string& src, const std::vector<ClipCut>& clips,
                             const std::function<bool()>& may_start,
                             const std::function<void(size_t)>& clip_done, bool one_per_run) {
    CutBatchLimits limits = CutBatchLimits::here();
    // A listing read beside the analysis is paid for already.
    limits.shared_read = packet_timeline_prefetched(src) || _shared_read_pays(clips);
    return run_ffmpeg_cuts_with(src, clips, may_start, clip_done, one_per_run, limits,
                                processor_count());
}

CutRunResult run_ffmpeg_cuts_with(const std::string& src, const std::vector<ClipCut>& clips,
                                  const std::function<bool()>& may_start,
                                  const std::function<void(size_t)>& clip_done, bool one_per_run,
                                  const CutBatchLimits& limits, size_t runs_at_once) {
    const std::string ffmpeg = require_ffmpeg();
    CutRunResult result;
    if (one_per_run) {
        for (size_t k = 0; k < clips.size(); ++k) {
            if (!may_start()) {
                result.stopped = true;
                return result;
            }
            if (auto why = cut_clip_checked(src, clips[k])) {
                result.failure = CutFailure{k, std::move(*why)};
                return result;
            }
            clip_done(k);
        }
        return result;
    }

    runs_at_once = std::max<size_t>(1, runs_at_once);
    // One read of the source per batch where the output-side seek is proven exact for it.
    const std::optional<PacketTimeline> timeline =
        limits.shared_read ? packet_timeline_for(src) : std::nullopt;
    const PacketTimeline* shared = timeline ? &*timeline : nullptr;
    auto batches = _plan_cut_batches(ffmpeg, src, clips, limits, runs_at_once, shared);
    if (shared != nullptr && !shared_seeks_exist(clips, batches, *shared)) {
        shared = nullptr;
        batches = _plan_cut_batches(ffmpeg, src, clips, limits, runs_at_once, nullptr);
    }
    std::vector<BatchOutcome> outcomes(batches.size());
    std::mutex mutex;
    std::condition_variable changed;
    size_t running = 0;
    std::vector<std::thread> threads;
    // Every way out waits for the runs already started: their clips are being written.
    struct Joiner {
        std::vector<std::thread>& threads;
        void join_all() {
            for (auto& t : threads) {
                if (t.joinable()) {
                    t.join();
                }
            }
        }
        ~Joiner() { join_all(); }
    } joiner{threads};

    size_t reported = 0;
    auto report_until = [&](size_t end) {
        for (; reported < end; ++reported) {
            if (!_cut_start_and_length(clips[reported].start, clips[reported].end)) {
                _make_parent_folder(clips[reported].dst);  // as the single cut does
            }
            clip_done(reported);
        }
    };

    size_t launched = 0;
    size_t handled = 0;
    bool launching = true;
    while (true) {
        while (launching && launched < batches.size()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (running >= runs_at_once) {
                    break;
                }
            }
            if (!may_start()) {
                launching = false;
                result.stopped = true;
                break;
            }
            for (size_t k : batches[launched]) {
                _make_parent_folder(clips[k].dst);
                clear_clip_path(clips[k].dst);
            }
            auto cmd = _batch_cut_command(ffmpeg, src, clips, batches[launched], shared);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            auto run_batch = [&, b = launched, cmd = std::move(cmd)] {
                BatchOutcome o;
                try {
                    o.run = _run_checked(cmd);
                } catch (...) {
                    o.error = std::current_exception();
                }
                o.finished = true;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    outcomes[b] = std::move(o);
                    --running;
                }
                changed.notify_all();
            };
            try {
                threads.emplace_back(std::move(run_batch));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                throw;
            }
            ++launched;
        }
        if (handled == launched) {
            if (!launching || launched == batches.size()) {
                break;
            }
            continue;
        }

        BatchOutcome done;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Wake for the next batch in clip order, or for room to start another one.
            const bool more = launching && launched < batches.size();
            changed.wait(lock, [&] {
                return outcomes[handled].finished || (more && running < runs_at_once);
            });
            if (!outcomes[handled].finished) {
                continue;
            }
            done = std::move(outcomes[handled]);
        }
        const auto& batch = batches[handled];
        ++handled;
        if (done.error) {
            std::rethrow_exception(done.error);
        }
        const bool all_written = done.run.exit_code == 0 &&
                                 std::all_of(batch.begin(), batch.end(),
                                             [&](size_t k) { return clip_written(clips[k].dst); });
        if (all_written) {
            report_until(batch.back() + 1);
            continue;
        }
        // Name the clip that cannot be written: the same clips one run each, in order.
        for (size_t k : batch) {
            report_until(k);
            if (auto why = cut_clip_checked(src, clips[k])) {
                result.failure = CutFailure{k, std::move(*why)};
                result.stopped = false;
                // The failed run may have left later clips cut short, and so may runs that fail
                // beside it (a full disk): once all have ended, such clips are removed. Clips of
                // runs that succeeded stay.
                joiner.join_all();
                remove_unsure_clips(clips, batches, outcomes, launched, handled - 1, k);
                return result;
            }
        }
        report_until(batch.back() + 1);
    }
    if (!result.stopped) {
        report_until(clips.size());
    }
    return result;
}

}  // namespace sonorive
