/*
 * Applies the clip length limits to one file's segments. detect_segments_for_lengths runs the
 * adaptive silence detection. When a longest clip is set and separate runs are not requested, it
 * swaps in a first pass that also fills `audio`. apply_clip_length_rules then reads the cut levels
 * from that meter instead of decoding again. With recognised texts it uses
 * apply_clip_lengths_to_clips on the timed words; otherwise it cuts long segments and merges short
 * ones.
 */
#include "batch/clip_length_step.h"

#include "asr/utterance_lengths.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"
#include "segmentation/silence_passes.h"
#include "segmentation/window_levels.h"

namespace sonorive {

std::vector<VoiceSegment> detect_segments_for_lengths(const ClipLengthLimits& limits,
                                                      MsEnergyMeter& audio, const std::string& path,
                                                      double duration, long long min_sil_ms,
                                                      long long sil_db, long long keep_ms,
                                                      const ProgressCallback& progress_cb) {
    // Without a longest clip nothing is cut, so no meter is needed; in both fallbacks `audio`
    // stays without a format, and levels are later decoded per window.
    if (!limits.longest || separate_runs_requested()) {
        return detect_voice_segments_adaptive(path, duration, min_sil_ms, sil_db, keep_ms,
                                              progress_cb);
    }
    SegmentationBackend backend = SegmentationBackend::ffmpeg();
    // `audio` is captured by reference and used only during the detection call below.
    backend.first_pass = [&audio](const std::string& p, long long min_ms, long long thresh_db,
                                  double dur, const ProgressCallback& cb) {
        return stream_detect_silences_mean_volume_and_audio(p, min_ms, thresh_db, dur, cb, audio);
    };
    return detect_voice_segments_adaptive_with(backend, path, duration, min_sil_ms, sil_db, keep_ms,
                                               progress_cb);
}

void apply_clip_length_rules(const std::string& src, const ClipLengthLimits& limits,
                             const MsEnergyMeter& audio, std::vector<VoiceSegment>& segments,
                             std::optional<std::vector<std::string>>& texts,
                             const std::vector<TextSegment>& words, MessageQueue& queue) {
    if (!limits.active()) {
        return;
    }
    const size_t before = segments.size();
    if (texts) {
        // A file whose recognition gave no clip is one clip without text; it stays without.
        const bool with_texts = texts->size() == segments.size();
        std::vector<TextSegment> clips;
        for (size_t k = 0; k < segments.size(); ++k) {
            clips.push_back({segments[k].start, segments[k].end, with_texts ? (*texts)[k] : ""});
        }
        // Both lists are cleared and refilled together so that index k of each still refers to the
        // same clip.
        segments.clear();
        texts->clear();
        for (TextSegment& clip : apply_clip_lengths_to_clips(clips, words, limits)) {
            segments.push_back({clip.start, clip.end});
            if (with_texts) {
                texts->push_back(std::move(clip.text));
            }
        }
    } else {
        // The level source returns one level list per cut window, decoding each window from `src`
        // when the meter holds no decoded format.
        const LevelSource levels = [&](const std::vector<CutWindow>& windows) {
            if (!audio.has_format()) {
                return measure_window_levels(src, windows);
            }
            std::vector<std::vector<double>> out;
            for (const CutWindow& w : windows) {
                out.push_back(_levels_in(audio, DecodeSpan{}, w));
            }
            return out;
        };
        // Cutting comes first so that pieces shorter than the shortest clip, produced by the cut,
        // can still be merged.
        segments = merge_short_segments(cut_long_segments(segments, limits, levels), limits);
    }
    queue.put(ProgressMessage{"按片段时长调整：" + std::to_string(before) + " 段 → " +
                                  std::to_string(segments.size()) + " 段",
                              std::nullopt, ButtonState::Disabled, ButtonState::Normal});
}

}  // namespace sonorive
