#pragma once

// Adaptive silence segmentation: the user's parameters first, then a fixed ladder of retries,
// then the in-process splitter; the result is never empty.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "segmentation/silence_passes.h"
#include "segmentation/types.h"

namespace sonorive {

struct LadderAttempt {
    long long min_silence_ms = 0;
    long long thresh_db = 0;
    bool streaming = false;
    bool operator==(const LadderAttempt&) const = default;
};

// Attempts 1 to 7, then two per relative threshold when a mean volume is known.
std::vector<LadderAttempt> _build_ladder(long long min_sil_ms, long long sil_db,
                                         std::optional<double> mean_volume_db);

// What the procedure calls; the defaults run FFmpeg. Tests replace single members.
struct SegmentationBackend {
    // Attempt 1's silences (reporting progress) and the mean volume.
    std::function<FirstPassResult(const std::string& path, long long min_ms, long long thresh_db,
                                  double duration, const ProgressCallback& progress_cb)>
        first_pass;
    // The silences of several later attempts measured together, one entry per pair; an entry
    // without a value is measured alone with oneshot_detect. May be empty: each attempt alone.
    // `check` holds what the first pass found, when it described the stream it decoded.
    std::function<std::vector<std::optional<std::vector<SilenceInterval>>>(
        const std::string& path, const std::vector<SilenceParams>& params,
        const ReplicaCheck* check)>
        shared_detect;
    std::function<std::vector<SilenceInterval>(const std::string& path, long long min_ms,
                                               long long thresh_db)>
        oneshot_detect;
    bool fallback_available = false;
    // Chunks in seconds, or nothing when the file cannot be decoded.
    std::function<std::optional<std::vector<VoiceSegment>>(const std::string& path,
                                                           long long min_sil_ms, long long keep_ms)>
        fallback_split;

    // Attempt 1 and the mean volume from one decode, all retries from at most two more, which
    // also decode the file for the fallback splitter.
    static SegmentationBackend ffmpeg();
    // One decode per measurement: the mean volume, then each attempt alone.
    static SegmentationBackend separate_runs();
};

// The end of the audio: the probed duration, or the time the analysis actually decoded when that
// falls short of it by more than a second (a container that claims more than it holds). Smaller
// gaps are the last frame's length and leave the probed duration as it is.
double _audio_end(double probed, std::optional<double> decoded);

// Segments with the FFmpeg backend; SONORIVE_PER_CLIP (separate_runs_requested) chooses the one
// with a decode per measurement.
std::vector<VoiceSegment> detect_voice_segments_adaptive(const std::string& path, double dur,
                                                         long long min_sil_ms, long long sil_db,
                                                         long long keep_ms,
                                                         const ProgressCallback& progress_cb);

std::vector<VoiceSegment> detect_voice_segments_adaptive_with(const SegmentationBackend& backend,
                                                              const std::string& path, double dur,
                                                              long long min_sil_ms,
                                                              long long sil_db, long long keep_ms,
                                                              const ProgressCallback& progress_cb);

}  // namespace sonorive
