/*
 * Turns the silences of a file into the clips of speech between them. The gaps are found in the
 * order the silences are listed, each widened by the keep margin, then sorted and merged where
 * they overlap or touch. Clips shorter than 0.2 s are dropped at the end.
 */
#include "segmentation/voice_segments.h"

#include <algorithm>

namespace sonorive {

std::vector<VoiceSegment> build_voice_segments(double duration,
                                               const std::vector<SilenceInterval>& silences,
                                               long long keep_silence_ms) {
    double margin = static_cast<double>(keep_silence_ms) / 1000.0;
    // A negative keep value widens nothing rather than shrinking the clips.
    if (margin < 0) {
        margin = 0;
    }
    auto limit = [duration](double v) { return std::max(0.0, std::min(v, duration)); };

    std::vector<VoiceSegment> stretches;
    double cursor = 0.0;
    for (const auto& s : silences) {
        double start = limit(s.start);
        double end = limit(s.end);
        if (end < start) {
            std::swap(start, end);
        }
        // Gaps under a microsecond add no clip. For silences [1, 2] and [3, 4] in 5 s, the clips
        // are [0, 1], [2, 3] and [4, 5].
        if (start - cursor > 1e-6) {
            stretches.push_back({cursor, start});
        }
        cursor = end;
    }
    if (duration - cursor > 1e-6) {
        stretches.push_back({cursor, duration});
    }
    // Widening can make neighbours overlap: with a 0.6 s margin, [0, 1] and [2, 3] become [0, 1.6]
    // and [1.4, 3.6], which the merge below joins.
    for (auto& st : stretches) {
        st.start = std::max(0.0, st.start - margin);
        st.end = std::min(duration, st.end + margin);
    }
    if (stretches.empty()) {
        return {};
    }
    std::stable_sort(
        stretches.begin(), stretches.end(),
        [](const VoiceSegment& a, const VoiceSegment& b) { return a.start < b.start; });

    std::vector<VoiceSegment> merged{stretches.front()};
    for (size_t i = 1; i < stretches.size(); ++i) {
        VoiceSegment& last = merged.back();
        if (stretches[i].start <= last.end + 0.001) {
            last.end = std::max(last.end, stretches[i].end);
        } else {
            merged.push_back(stretches[i]);
        }
    }
    std::vector<VoiceSegment> out;
    for (const auto& m : merged) {
        // The length check runs after merging, so short pieces that touch can still make one kept
        // clip.
        if (m.end - m.start >= 0.2) {
            out.push_back(m);
        }
    }
    return out;
}

}  // namespace sonorive
