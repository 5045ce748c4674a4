#include "segmentation/adaptive.h"

#include <algorithm>
#include <cmath>

#include "media/media_ops.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"
#include "segmentation/voice_segments.h"

namespace sonorive {

namespace {

long long scaled(long long ms, double factor) {
    return static_cast<long long>(std::trunc(static_cast<double>(ms) * factor));
}

}  // namespace

std::vector<LadderAttempt> _build_ladder(long long min_sil_ms, long long sil_db,
                                         std::optional<double> mean_volume_db) {
    const long long m70 = std::max(200LL, scaled(min_sil_ms, 0.7));
    const long long m50 = std::max(150LL, scaled(min_sil_ms, 0.5));
    std::vector<LadderAttempt> ladder{
        {min_sil_ms, sil_db, true}, {m70, sil_db, false},
        {m50, sil_db, false},       {m70, sil_db + 5, false},
        {m50, sil_db + 5, false},   {std::max(120LL, scaled(min_sil_ms, 0.4)), sil_db + 8, false},
        {100, sil_db + 10, false},
    };
    if (mean_volume_db) {
        const long long m60 = std::max(100LL, scaled(min_sil_ms, 0.6));
        const long long m40 = std::max(80LL, scaled(min_sil_ms, 0.4));
        for (double offset : {8.0, 10.0, 12.0, 6.0}) {
            const double v = std::min(-5.0, std::max(-80.0, *mean_volume_db - offset));
            const auto r = static_cast<long long>(std::trunc(v));
            ladder.push_back({m60, r, false});
            ladder.push_back({m40, r, false});
        }
    }
    return ladder;
}

SegmentationBackend SegmentationBackend::ffmpeg() {
    SegmentationBackend b;
    b.measure_mean_volume = measure_mean_volume_db;
    b.stream_detect = stream_detect_silences_with_progress;
    b.oneshot_detect = ffmpeg_detect_silences;
    b.fallback_available = _FALLBACK_SPLITTER_AVAILABLE;
    b.fallback_split = fallback_split_file;
    return b;
}

std::vector<VoiceSegment> detect_voice_segments_adaptive(const std::string& path, double dur,
                                                         long long min_sil_ms, long long sil_db,
                                                         long long keep_ms,
                                                         const ProgressCallback& progress_cb) {
    return detect_voice_segments_adaptive_with(SegmentationBackend::ffmpeg(), path, dur, min_sil_ms,
                                               sil_db, keep_ms, progress_cb);
}

std::vector<VoiceSegment> detect_voice_segments_adaptive_with(const SegmentationBackend& backend,
                                                              const std::string& path, double dur,
                                                              long long min_sil_ms,
                                                              long long sil_db, long long keep_ms,
                                                              const ProgressCallback& progress_cb) {
    const std::optional<double> mean = backend.measure_mean_volume(path);
    const auto ladder = _build_ladder(min_sil_ms, sil_db, mean);

    std::vector<VoiceSegment> best;
    bool have_best = false;
    for (const auto& attempt : ladder) {
        const auto silences =
            attempt.streaming
                ? backend.stream_detect(path, attempt.min_silence_ms, attempt.thresh_db, dur,
                                        progress_cb)
                : backend.oneshot_detect(path, attempt.min_silence_ms, attempt.thresh_db);
        auto segments = build_voice_segments(dur, silences, keep_ms);
        if (segments.size() >= 2) {
            return segments;
        }
        if (!have_best || segments.size() > best.size()) {
            best = std::move(segments);
            have_best = true;
        }
    }

    if (backend.fallback_available && backend.fallback_split) {
        try {
            auto chunks = backend.fallback_split(path, min_sil_ms, keep_ms);
            if (chunks && chunks->size() >= 2) {
                return *chunks;
            }
        } catch (...) {
            // The last resort may fail quietly; the best attempt still stands.
        }
    }
    if (!best.empty()) {
        return best;
    }
    return {VoiceSegment{0.0, dur}};
}

}  // namespace sonorive
