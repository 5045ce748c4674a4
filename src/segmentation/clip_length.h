#pragma once

// The longest and the shortest clip: a segment longer than the longest is cut inside at its
// quietest moments (or, with words, at the widest gap between two words); a segment shorter than
// the shortest joins its nearer neighbour when the joined span stays within the longest. The
// rules here are pure: they work on times and on level points handed in by the caller.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "segmentation/types.h"

namespace sonorive {

// Seconds; nothing means the rule is off.
struct ClipLengthLimits {
    std::optional<double> longest;
    std::optional<double> shortest;

    bool active() const { return longest.has_value() || shortest.has_value(); }
};

// Where the cut of a piece from `start` to `end` may fall: from start + max(shortest, longest / 3)
// to the earlier of start + longest and end - shortest, so that both the piece before the cut and
// what is left after it are at least the shortest. Only for a piece longer than the longest.
struct CutWindow {
    double from = 0.0;
    double to = 0.0;
};
CutWindow cut_window(double start, double end, const ClipLengthLimits& limits);

// Level points lie every 10 ms from a window's start; each is the mean square of the samples in
// the 30 ms around it.
constexpr double LEVEL_STEP_SECONDS = 0.010;
constexpr double LEVEL_SPAN_SECONDS = 0.030;

// Number of level points in a window: from..to in steps of LEVEL_STEP_SECONDS, both ends included.
size_t level_point_count(const CutWindow& window);

// The time of the quietest point: the smallest level, the earlier point on a tie. A window
// without levels gives its end. Rounded to the millisecond, never past the window's end.
double quietest_point(const CutWindow& window, const std::vector<double>& levels);

// Level points for each window (the same order); a point that cannot be measured is left out
// from the end of its list.
using LevelSource = std::function<std::vector<std::vector<double>>(const std::vector<CutWindow>&)>;

// Every segment longer than the longest, cut at the quietest points of its windows until each
// piece fits; pieces touch. The windows of all segments are asked for together, one round per
// cut. Segments that fit stay as they are. Without a longest nothing changes.
std::vector<VoiceSegment> cut_long_segments(const std::vector<VoiceSegment>& segments,
                                            const ClipLengthLimits& limits,
                                            const LevelSource& levels);

// Which consecutive segments merge: each group is [first, last] of the input. A segment shorter
// than the shortest merges with the nearer neighbour (gap between them; a tie goes to the
// earlier one) when the merged span, gap included, is not longer than the longest; otherwise it
// stays. Repeated, from the first segment on, until nothing changes. Without a shortest every
// segment is a group of its own.
std::vector<std::pair<size_t, size_t>> merge_groups(const std::vector<VoiceSegment>& segments,
                                                    const ClipLengthLimits& limits);

// The segments with the groups of merge_groups joined.
std::vector<VoiceSegment> merge_short_segments(const std::vector<VoiceSegment>& segments,
                                               const ClipLengthLimits& limits);

// `t` (inside the window) rounded to the millisecond, kept inside the window.
double cut_time_in(const CutWindow& window, double t);

}  // namespace sonorive
