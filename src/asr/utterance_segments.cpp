/*
 * Turns the service's utterances into clip bounds: each is widened by the keep margin, clamped to
 * the source, sorted, merged with near neighbours, filtered by length and rounded to the
 * millisecond.
 */
#include "asr/utterance_segments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"

namespace sonorive {

namespace {

// The gap in seconds up to which a following utterance joins the clip before it, and the shortest
// clip that is kept.
constexpr double MERGE_GAP = 0.05;
constexpr double MIN_LENGTH = 0.12;

}  // namespace

double _round3(double value) {
    if (!std::isfinite(value)) {
        return value;
    }
    // The fixed text rounds the exact binary value correctly (ties to even), and from_chars
    // gives the double nearest to that decimal.
    const std::string text = format_fixed(value, 3);
    // If from_chars fails, out keeps the unrounded value.
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::vector<TextSegment> build_voice_segments_from_doubao(const std::vector<TextSegment>& items,
                                                          double duration,
                                                          long long keep_silence_ms) {
    // The default 120 ms adds 0.12 s on each side.
    const double margin = keep_silence_ms < 0 ? 0.0 : static_cast<double>(keep_silence_ms) / 1000.0;
    std::vector<TextSegment> kept;
    for (const TextSegment& item : items) {
        if (!std::isfinite(item.start) || !std::isfinite(item.end)) {
            continue;
        }
        // Both ends are clamped into [0, duration]; with a margin of 0.12 and duration 0.9, an
        // item from 0.05 to 1.0 becomes 0 to 0.9.
        const double start = std::max(std::min(item.start - margin, duration), 0.0);
        const double end = std::max(std::min(item.end + margin, duration), 0.0);
        // An item lying wholly past the end collapses to start equal to end after clamping and is
        // dropped here.
        if (!(end > start)) {
            continue;
        }
        kept.push_back(TextSegment{start, end, trim_unicode(item.text)});
    }
    // The stable sort keeps the service's order for items with the same start, so their texts join
    // in that order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TextSegment& a, const TextSegment& b) { return a.start < b.start; });

    std::vector<TextSegment> merged;
    for (TextSegment& item : kept) {
        // merged.back().end is the largest end in the group so far (see the max below), so an item
        // inside a longer clip never shortens it.
        if (!merged.empty() && item.start <= merged.back().end + MERGE_GAP) {
            TextSegment& clip = merged.back();
            clip.end = std::max(clip.end, item.end);
            if (!item.text.empty()) {
                clip.text = trim_unicode(clip.text + " " + item.text);
            }
        } else {
            merged.push_back(std::move(item));
        }
    }

    std::vector<TextSegment> out;
    for (TextSegment& clip : merged) {
        // Length is checked after merging, so a short utterance close to others survives inside
        // the merged clip.
        if (clip.end - clip.start >= MIN_LENGTH) {
            out.push_back(
                TextSegment{_round3(clip.start), _round3(clip.end), std::move(clip.text)});
        }
    }
    return out;
}

}  // namespace sonorive
