/*
 * Measures level points inside the cut windows of a source without decoding the whole file. Each
 * window gets a decode span in milliseconds, and the spans are grouped by the clip cutter's batch
 * planner. Each batch becomes one FFmpeg command, and the commands run on threads in waves of at
 * most one per processor. Results are checked in batch order, and each window's WAV is read into
 * an MsEnergyMeter and sampled by _levels_in.
 */
#include "segmentation/window_levels.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "common/error.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "common/text.h"
#include "media/clip_cuts.h"
#include "media/ff_locate.h"
#include "media/media_ops.h"
#include "media/process.h"

namespace sonorive {

namespace {

// Each level point is the mean square over 2 × 15 = 30 ms centred on it, so spans reach 15 ms past
// the window on both sides.
constexpr long long kHalfSpanMs = 15;
// Decoders start from silence after a seek (an MP3 frame leans on the frames before it): the
// decode begins this much earlier and the start is not looked at.
constexpr long long kPreRollMs = 250;
// What the decode's output options add to a batch's command line beyond a cut's, per window.
constexpr size_t kExtraUnitsPerWindow = 48;

// Milliseconds as seconds with three decimals, e.g. 1250 → 1.250.
std::string ms_text(long long ms) {
    return format_fixed(static_cast<double>(ms) / 1000.0, 3);
}

// Input n seeks to its own span, and output n maps input n's first audio stream. Outputs must
// follow the same order as the inputs so that index n names the right WAV.
std::vector<std::string> batch_command(const std::string& ffmpeg, const std::string& path,
                                       const std::vector<DecodeSpan>& spans,
                                       const std::vector<std::string>& outputs,
                                       const std::vector<size_t>& batch) {
    std::vector<std::string> cmd{ffmpeg, "-y", "-hide_banner", "-nostats", "-loglevel", "error"};
    for (size_t k : batch) {
        const DecodeSpan& s = spans[k];
        cmd.insert(cmd.end(), {"-ss", ms_text(s.start_ms), "-t", ms_text(s.end_ms - s.start_ms),
                               "-i", ff_file_arg(path)});
    }
    for (size_t n = 0; n < batch.size(); ++n) {
        cmd.insert(cmd.end(),
                   {"-map", std::to_string(n) + ":a:0", "-ac", "1", "-ar", "16000", "-c:a",
                    "pcm_s16le", "-bitexact", "-f", "wav", ff_file_arg(outputs[batch[n]])});
    }
    return cmd;
}

}  // namespace

// The start is floored and the end ceiled to whole milliseconds. For window 2.0005–3.0 s this
// gives 2000 − 15 − 250 = 1735 to 3000 + 15 = 3015. A window starting at 0.1 s would reach −165,
// so it starts at 0.
DecodeSpan _decode_span(const CutWindow& window) {
    DecodeSpan s;
    s.start_ms = std::max<long long>(
        0, std::llround(std::floor(window.from * 1000.0)) - kHalfSpanMs - kPreRollMs);
    s.end_ms = std::llround(std::ceil(window.to * 1000.0)) + kHalfSpanMs;
    return s;
}

std::vector<double> _levels_in(const MsEnergyMeter& audio, const DecodeSpan& span,
                               const CutWindow& window) {
    std::vector<double> levels;
    const size_t n = level_point_count(window);
    // The origin is the clamped span start, so a span cut short at 0 still maps times correctly.
    const double origin = static_cast<double>(span.start_ms) / 1000.0;
    for (size_t j = 0; j < n; ++j) {
        const double t = window.from + static_cast<double>(j) * LEVEL_STEP_SECONDS;
        const long long centre = std::llround((t - origin) * 1000.0);
        // The level is the mean square over 30 ms centred on point j of the window. Offsets are
        // counted from the start of the decoded audio.
        const auto level = audio.mean_square(centre - kHalfSpanMs, 2 * kHalfSpanMs);
        if (!level) {
            break;
        }
        levels.push_back(*level);
    }
    return levels;
}

std::vector<std::vector<double>> measure_window_levels(const std::string& path,
                                                       const std::vector<CutWindow>& windows) {
    std::vector<std::vector<double>> levels(windows.size());
    // Returns before requiring FFmpeg, so an empty request works without it.
    if (windows.empty()) {
        return levels;
    }
    const std::string ffmpeg = require_ffmpeg();
    const TempFolder folder("len_");
    std::vector<DecodeSpan> spans;
    std::vector<std::string> outputs;
    std::vector<ClipCut> plan;
    for (size_t k = 0; k < windows.size(); ++k) {
        spans.push_back(_decode_span(windows[k]));
        outputs.push_back(join_path(folder.path(), std::to_string(k) + ".wav"));
        plan.push_back({outputs.back(), static_cast<double>(spans.back().start_ms) / 1000.0,
                        static_cast<double>(spans.back().end_ms) / 1000.0});
    }
    // The batches of the clip cutter: the same limits on command length and open files, as many
    // runs at once as there are processors (each window's seek costs its run the same).
    CutBatchLimits limits = CutBatchLimits::here();
    // Each window adds output options beyond what a cut needs, so that room is reserved. The
    // reserve is capped at half the limit. For example, 8000 units and 100 clips give min(4000,
    // 4800) = 4000 left.
    limits.max_command_units -=
        std::min(limits.max_command_units / 2, limits.max_clips * kExtraUnitsPerWindow);
    const size_t runs_at_once = std::max<size_t>(1, processor_count());
    const auto batches = _plan_cut_batches(ffmpeg, path, plan, limits, runs_at_once);
    std::vector<ProcessResult> results(batches.size());
    std::vector<std::exception_ptr> errors(batches.size());
    // Each wave is joined before the next starts, so a slow batch holds up its whole wave.
    for (size_t first = 0; first < batches.size(); first += runs_at_once) {
        std::vector<std::thread> running;
        for (size_t b = first; b < std::min(batches.size(), first + runs_at_once); ++b) {
            // Each thread writes only slot b of results and errors, so no lock is needed. An
            // exception is stored rather than left to escape the thread.
            running.emplace_back([&, b] {
                try {
                    results[b] =
                        _run_checked(batch_command(ffmpeg, path, spans, outputs, batches[b]));
                } catch (...) {
                    errors[b] = std::current_exception();
                }
            });
        }
        for (std::thread& t : running) {
            t.join();
        }
    }
    // All batches have run by now. The first failing batch in order decides the error thrown.
    for (size_t b = 0; b < batches.size(); ++b) {
        if (errors[b]) {
            std::rethrow_exception(errors[b]);
        }
        if (results[b].exit_code != 0) {
            const std::string why = _last_error_line(results[b].stderr_text);
            throw Error("无法读取音频以切分过长的片段" + (why.empty() ? "" : "：" + why));
        }
        for (size_t k : batches[b]) {
            MsEnergyMeter audio;
            // A WAV that cannot be read is fed as empty data.
            audio.feed_wav(read_file(outputs[k]).value_or(""));
            levels[k] = _levels_in(audio, spans[k], windows[k]);
        }
    }
    return levels;
}

}  // namespace sonorive
