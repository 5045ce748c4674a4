#include "batch/clip_length_step.h"

#include "asr/utterance_lengths.h"
#include "segmentation/window_levels.h"

namespace sonorive {

void apply_clip_length_rules(const std::string& src, const ClipLengthLimits& limits,
                             std::vector<VoiceSegment>& segments,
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
        segments.clear();
        texts->clear();
        for (TextSegment& clip : apply_clip_lengths_to_clips(clips, words, limits)) {
            segments.push_back({clip.start, clip.end});
            if (with_texts) {
                texts->push_back(std::move(clip.text));
            }
        }
    } else {
        segments =
            merge_short_segments(cut_long_segments(segments, limits,
                                                   [&src](const std::vector<CutWindow>& windows) {
                                                       return measure_window_levels(src, windows);
                                                   }),
                                 limits);
    }
    queue.put(ProgressMessage{"按片段时长调整：" + std::to_string(before) + " 段 → " +
                                  std::to_string(segments.size()) + " 段",
                              std::nullopt, ButtonState::Disabled, ButtonState::Normal});
}

}  // namespace sonorive
