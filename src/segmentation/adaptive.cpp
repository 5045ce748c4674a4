/*
 * Runs silence segmentation with retries: a first pass with the caller's parameters, then a ladder
 * of shorter minimum silences and higher thresholds, stopping at the first attempt that yields two
 * or more segments. After that come the in-process fallback splitter, the best attempt, and
 * finally the whole file as one segment. A `SegmentationBackend` bundles the detection functions.
 * In `ffmpeg()` the shared detection and the fallback splitter share one decoded meter through a
 * `shared_ptr` that both lambdas capture.
 */
#include "segmentation/adaptive.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/media_ops.h"
#include "media/process.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"
#include "segmentation/voice_segments.h"

namespace sonorive {

namespace {

long long scaled(long long ms, double factor) {
    // Truncates toward zero: 1000 ms × 0.7 = 700, and 333 ms × 0.5 = 166.5 gives 166.
    return static_cast<long long>(std::trunc(static_cast<double>(ms) * factor));
}

}  // namespace

std::vector<LadderAttempt> _build_ladder(long long min_sil_ms, long long sil_db,
                                         std::optional<double> mean_volume_db) {
    // The floors keep short user values usable: with min_sil_ms 250, m70 = max(200, 175) = 200.
    const long long m70 = std::max(200LL, scaled(min_sil_ms, 0.7));
    const long long m50 = std::max(150LL, scaled(min_sil_ms, 0.5));
    // Only the first entry is marked streaming, and it is served by the first pass. The next six
    // entries shorten the silence and then raise the threshold by 5, 8 and 10 dB; the last of them
    // is fixed at 100 ms.
    std::vector<LadderAttempt> ladder{
        {min_sil_ms, sil_db, true}, {m70, sil_db, false},
        {m50, sil_db, false},       {m70, sil_db + 5, false},
        {m50, sil_db + 5, false},   {std::max(120LL, scaled(min_sil_ms, 0.4)), sil_db + 8, false},
        {100, sil_db + 10, false},
    };
    if (mean_volume_db) {
        const long long m60 = std::max(100LL, scaled(min_sil_ms, 0.6));
        const long long m40 = std::max(80LL, scaled(min_sil_ms, 0.4));
        // Each offset gives a threshold relative to the mean volume, clamped to [-80, -5] and
        // truncated toward zero. A mean of -23.4 with offset 8 gives -31.4, which becomes -31. The
        // ladder therefore holds 7 entries, or 15 when a mean is known.
        for (double offset : {8.0, 10.0, 12.0, 6.0}) {
            const double v = std::min(-5.0, std::max(-80.0, *mean_volume_db - offset));
            const auto r = static_cast<long long>(std::trunc(v));
            ladder.push_back({m60, r, false});
            ladder.push_back({m40, r, false});
        }
    }
    return ladder;
}

double _audio_end(double probed, std::optional<double> decoded) {
    constexpr double kFrameSlack = 1.0;
    // The decoded time wins only when it is positive and short by more than the slack. Probed 120
    // with decoded 118.5 gives 118.5; decoded 119.5 keeps 120.
    if (decoded && *decoded > 0.0 && *decoded + kFrameSlack < probed) {
        return *decoded;
    }
    return probed;
}

SegmentationBackend SegmentationBackend::ffmpeg() {
    SegmentationBackend b;
    b.first_pass = stream_detect_silences_and_mean_volume;
    // The retries' runs also decode the file for the fallback splitter, which is needed only
    // when every retry fails: its own decode is then saved.
    struct Decoded {
        std::string path;
        std::optional<MsEnergyMeter> audio;
    };
    // Held through a `shared_ptr`, so every copy of the backend sees the same `Decoded`:
    // `shared_detect` fills it and `fallback_split` reads it.
    auto decoded = std::make_shared<Decoded>();
    b.shared_detect = [decoded](const std::string& path, const std::vector<SilenceParams>& params,
                                const ReplicaCheck* check) {
        // The path is recorded so that `fallback_split` reuses the decode only for the same file.
        decoded->path = path;
        // Two runs at once where there are two processors: each decodes the file once.
        return ffmpeg_detect_silences_shared(
            path, params, std::min<size_t>(2, processor_count()),
            _FALLBACK_SPLITTER_AVAILABLE ? &decoded->audio : nullptr, check);
    };
    b.oneshot_detect = ffmpeg_detect_silences;
    b.fallback_available = _FALLBACK_SPLITTER_AVAILABLE;
    b.fallback_split = [decoded](const std::string& path, long long min_sil_ms,
                                 long long keep_ms) -> std::optional<std::vector<VoiceSegment>> {
        // The stored meter exists only if `shared_detect` ran with the splitter available;
        // otherwise the file is decoded again.
        if (decoded->audio && decoded->path == path) {
            return fallback_chunks(*decoded->audio, min_sil_ms, keep_ms);
        }
        return fallback_split_file(path, min_sil_ms, keep_ms);
    };
    return b;
}

SegmentationBackend SegmentationBackend::separate_runs() {
    SegmentationBackend b;
    // The mean volume costs its own decode before silence detection. The other result fields keep
    // their defaults, so the probed duration stands and no replica check is made.
    b.first_pass = [](const std::string& path, long long min_ms, long long thresh_db,
                      double duration, const ProgressCallback& progress_cb) {
        FirstPassResult r;
        r.mean_volume_db = measure_mean_volume_db(path);
        r.silences =
            stream_detect_silences_with_progress(path, min_ms, thresh_db, duration, progress_cb);
        return r;
    };
    b.oneshot_detect = ffmpeg_detect_silences;
    b.fallback_available = _FALLBACK_SPLITTER_AVAILABLE;
    // No `shared_detect` is set, so each retry falls through to `oneshot_detect`.
    b.fallback_split = fallback_split_file;
    return b;
}

std::vector<VoiceSegment> detect_voice_segments_adaptive(const std::string& path, double dur,
                                                         long long min_sil_ms, long long sil_db,
                                                         long long keep_ms,
                                                         const ProgressCallback& progress_cb) {
    return detect_voice_segments_adaptive_with(separate_runs_requested()
                                                   ? SegmentationBackend::separate_runs()
                                                   : SegmentationBackend::ffmpeg(),
                                               path, dur, min_sil_ms, sil_db, keep_ms, progress_cb);
}

std::vector<VoiceSegment> detect_voice_segments_adaptive_with(const SegmentationBackend& backend,
                                                              const std::string& path, double dur,
                                                              long long min_sil_ms,
                                                              long long sil_db, long long keep_ms,
                                                              const ProgressCallback& progress_cb) {
    FirstPassResult first = backend.first_pass(path, min_sil_ms, sil_db, dur, progress_cb);
    // The duration can shrink here, before any segments are built from it.
    dur = _audio_end(dur, first.decoded_seconds);
    const auto ladder = _build_ladder(min_sil_ms, sil_db, first.mean_volume_db);
    // What attempt 1 found, before its silences are handed on: the retries' replay is checked
    // against it.
    std::optional<ReplicaCheck> check;
    // Built only when the first pass reported the stream it decoded; otherwise shared detection
    // gets a null check.
    if (first.audio_stream) {
        check = ReplicaCheck{{min_sil_ms, sil_db}, first.silences, *first.audio_stream};
    }

    // The retries' silences, measured together when the first retry is needed.
    std::vector<std::optional<std::vector<SilenceInterval>>> shared;
    bool shared_done = false;
    auto silences_of = [&](size_t i) -> std::vector<SilenceInterval> {
        if (ladder[i].streaming) {  // attempt 1, from the first pass
            // The silences are moved out, so each index must be asked for only once, which the
            // loop below ensures.
            return std::move(first.silences);
        }
        // Launched lazily on the first retry and covering every later ladder entry in one call, so
        // a first attempt that succeeds costs no further decode.
        if (!shared_done) {
            shared_done = true;
            if (backend.shared_detect) {
                std::vector<SilenceParams> params;
                for (size_t j = 1; j < ladder.size(); ++j) {
                    params.push_back({ladder[j].min_silence_ms, ladder[j].thresh_db});
                }
                shared = backend.shared_detect(path, params, check ? &*check : nullptr);
            }
        }
        // Index i - 1 because `params` starts at ladder[1]; here i is at least 1. A short result
        // or an entry without a value falls back to a single run.
        if (i - 1 < shared.size() && shared[i - 1]) {
            return std::move(*shared[i - 1]);
        }
        return backend.oneshot_detect(path, ladder[i].min_silence_ms, ladder[i].thresh_db);
    };

    std::vector<VoiceSegment> best;
    bool have_best = false;
    for (size_t i = 0; i < ladder.size(); ++i) {
        auto segments = build_voice_segments(dur, silences_of(i), keep_ms);
        // The first attempt that yields two or more segments is returned at once; later attempts
        // never run.
        if (segments.size() >= 2) {
            return segments;
        }
        // Strictly more segments are needed to replace `best`, so a tie keeps the earlier attempt.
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
    // `best` is empty only when every attempt produced no segment; the whole span then becomes one
    // segment.
    if (!best.empty()) {
        return best;
    }
    return {VoiceSegment{0.0, dur}};
}

}  // namespace sonorive
