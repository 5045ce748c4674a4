#pragma once

// Cutting all clips of one source: one FFmpeg run per batch of clips instead of one per clip.
// A batch has one input per clip ("-ss START -i SRC") and one output per input, with the start
// and length texts and the 0.005 s rule of the single cut, so every clip is byte for byte what
// the single cut writes. Where the output-side seek is proven exact for the source (see
// output_seek.h), a batch instead reads the source once: one input, each output seeking to the
// packets the single cut copies; a clip that the shared read cannot give keeps an input of its
// own in the same batch. Several batches run at once, one per processor.
//
// Thread safety: run_ffmpeg_cuts may be called from any thread; its callbacks run on that thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonorive {

struct ClipCut {
    std::string dst;
    double start = 0.0;  // seconds of the source
    double end = 0.0;
};

struct PacketTimeline;

struct CutBatchLimits {
    size_t max_clips = 64;
    // With one input for the whole batch, a batch reads the source from its start: fewer, larger
    // batches read less.
    size_t max_clips_sharing_input = 256;
    // The whole command line as the Windows runner builds it, in UTF-16 units.
    size_t max_command_units = 0;
    // Files one FFmpeg run may hold open; each clip holds its input and its output.
    size_t max_open_files = 0;
    // Whether a batch may read the source once where that is proven exact (see output_seek.h).
    bool shared_read = true;

    // The limits of this platform and machine.
    static CutBatchLimits here();
};

// The clips of each batch (indices into `clips`), in clip order. Clips of 0.005 s or less are
// in no batch: nothing is cut for them. A batch holds at most max_clips clips, keeps its
// command line within max_command_units and its files within max_open_files; a clip whose
// command alone is too long still gets a batch of its own. The clips are spread over at least
// `runs_at_once` batches of equal size when there are enough of them (8 or more a batch), so
// that a short file keeps every processor busy too.
std::vector<std::vector<size_t>> _plan_cut_batches(
    const std::string& ffmpeg, const std::string& src, const std::vector<ClipCut>& clips,
    const CutBatchLimits& limits, size_t runs_at_once, const PacketTimeline* shared = nullptr);

// Whether reading the source once per batch saves more than listing its packets costs: the
// clips' own inputs would together seek through more than a few lengths of the source.
bool _shared_read_pays(const std::vector<ClipCut>& clips);

// The whole command (program first) that cuts the given clips in one run; with `shared`, from
// one input with output-side seeks.
std::vector<std::string> _batch_cut_command(const std::string& ffmpeg, const std::string& src,
                                            const std::vector<ClipCut>& clips,
                                            const std::vector<size_t>& batch,
                                            const PacketTimeline* shared = nullptr);

// Cuts one clip with the single cut's command and checks that it was written. Nothing when the
// clip is written (or is 0.005 s or shorter), otherwise FFmpeg's last error line; a file the
// failed run left at the clip's path is removed. Creates the clip's folder. A file or link
// already at the clip's path is removed first (a link is never followed), so that a clean-up can
// only remove what this run wrote. Throws Error when FFmpeg is missing or cannot be started, or
// what lies at the clip's path cannot be removed.
std::optional<std::string> cut_clip_checked(const std::string& src, const ClipCut& clip);

struct CutFailure {
    size_t clip = 0;      // index of the first clip that could not be written
    std::string message;  // FFmpeg's last error line (or why the clip is missing)
};

struct CutRunResult {
    bool stopped = false;  // may_start said no before all clips were cut
    std::optional<CutFailure> failure;
};

// Cuts every clip of `src`, creating the clips' folders. `may_start` is asked before each batch
// (before each clip with one_per_run); when it says no, no further batch starts, the running
// ones end and the result says stopped. `clip_done(k)` is called in clip order, once clip k is
// written (after its batch has ended); clips of 0.005 s or less count as done without a cut.
// A batch that fails (non-zero exit, or a clip missing or empty) is cut again clip by clip to
// name the first clip that cannot be written; that ends the run with the failure. What lies at a
// clip's path is removed (never followed) just before its batch starts. Throws Error when FFmpeg
// is missing or cannot be started, or a folder or an old file cannot be removed or created.
CutRunResult run_ffmpeg_cuts(const std::string& src, const std::vector<ClipCut>& clips,
                             const std::function<bool()>& may_start,
                             const std::function<void(size_t)>& clip_done, bool one_per_run);

// As above with the given limits and number of runs at once (tests).
CutRunResult run_ffmpeg_cuts_with(const std::string& src, const std::vector<ClipCut>& clips,
                                  const std::function<bool()>& may_start,
                                  const std::function<void(size_t)>& clip_done, bool one_per_run,
                                  const CutBatchLimits& limits, size_t runs_at_once);

}  // namespace sonorive
