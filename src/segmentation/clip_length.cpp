/*
 * Applies the clip-length rules to plain times. `cut_long_segments` splits overlong segments at
 * the quietest level point of a cut window, asking for the windows of all still-open segments in
 * one call per round. `merge_groups` joins short segments with their nearer neighbour.
 * `cut_time_in` keeps every cut at millisecond resolution and inside its window.
 */
#include "segmentation/clip_length.h"

#include <algorithm>
#include <cmath>

namespace sonorive {

namespace {

double round_ms(double t) {
    // For example, 12.3456 becomes 12.346.
    return std::round(t * 1000.0) / 1000.0;
}

bool too_long(double start, double end, const ClipLengthLimits& limits) {
    // The comparison is strict, so a piece of exactly the longest fits. Without a longest nothing
    // is too long.
    return limits.longest && end - start > *limits.longest;
}

}  // namespace

double cut_time_in(const CutWindow& window, double t) {
    double cut = round_ms(t);
    // Rounding up can pass the window's end, so the end floored to the millisecond is used
    // instead. With to = 5.0006 and t = to, rounding gives 5.001, which is floored to 5.000.
    if (cut > window.to) {
        cut = std::floor(window.to * 1000.0) / 1000.0;
    }
    // Continuing that example with from = 5.0002, 5.000 falls below the window, so t itself
    // (5.0006) is kept.
    if (cut < window.from) {
        // A window narrower than a millisecond: the time itself, unrounded.
        cut = std::clamp(t, window.from, window.to);
    }
    return cut;
}

CutWindow cut_window(double start, double end, const ClipLengthLimits& limits) {
    // Without a longest the window spans the whole piece; without a shortest it uses 0.
    const double longest = limits.longest.value_or(end - start);
    const double shortest = limits.shortest.value_or(0.0);
    CutWindow w;
    // With start 0, end 100, longest 30 and shortest 5: from = max(5, 10) = 10 and to = min(30,
    // 95) = 30.
    w.from = start + std::max(shortest, longest / 3.0);
    w.to = std::min(start + longest, end - shortest);
    // With longest >= 2 x shortest and a piece longer than the longest the window is never empty;
    // this keeps a cut inside the piece for any input.
    w.to = std::max(w.to, w.from);
    return w;
}

size_t level_point_count(const CutWindow& window) {
    const double span = window.to - window.from;
    // Written as a negation so that a NaN span also gives zero points.
    if (!(span >= 0.0)) {
        return 0;
    }
    // A hair of tolerance so that a window of 6.67 s does not lose its last point to rounding.
    return static_cast<size_t>(std::floor(span / LEVEL_STEP_SECONDS + 1e-9)) + 1;
}

double quietest_point(const CutWindow& window, const std::vector<double>& levels) {
    double t = window.to;
    // Levels beyond the window's point count are ignored; a shorter list is simply searched as it
    // is.
    const size_t n = std::min(levels.size(), level_point_count(window));
    size_t best = n;
    for (size_t j = 0; j < n; ++j) {
        if (best == n || levels[j] < levels[best]) {
            best = j;
        }
    }
    if (best < n) {
        // Point j lies at from + j × 0.01 s.
        t = window.from + static_cast<double>(best) * LEVEL_STEP_SECONDS;
    }
    return cut_time_in(window, t);
}

std::vector<VoiceSegment> cut_long_segments(const std::vector<VoiceSegment>& segments,
                                            const ClipLengthLimits& limits,
                                            const LevelSource& levels) {
    std::vector<std::vector<VoiceSegment>> pieces(segments.size());
    struct Open {
        size_t segment;
        double start;
    };
    std::vector<Open> open;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (too_long(segments[i].start, segments[i].end, limits)) {
            open.push_back({i, segments[i].start});
        }
    }
    // Each round cuts every open segment once, and the remainder starts at the cut, so the pieces
    // touch. The cut is never before `from`, so each round moves the start forward by at least
    // max(shortest, longest / 3).
    while (!open.empty()) {
        std::vector<CutWindow> windows;
        for (const Open& o : open) {
            windows.push_back(cut_window(o.start, segments[o.segment].end, limits));
        }
        const std::vector<std::vector<double>> measured = levels(windows);
        std::vector<Open> still_open;
        for (size_t k = 0; k < open.size(); ++k) {
            const std::vector<double> none;
            // A window with no list of levels is cut at its end.
            const double cut = quietest_point(windows[k], k < measured.size() ? measured[k] : none);
            Open o = open[k];
            pieces[o.segment].push_back({o.start, cut});
            o.start = cut;
            // A remainder that is still too long stays open for the next round; otherwise it
            // becomes the final piece.
            if (too_long(o.start, segments[o.segment].end, limits)) {
                still_open.push_back(o);
            } else {
                pieces[o.segment].push_back({o.start, segments[o.segment].end});
            }
        }
        open = std::move(still_open);
    }
    std::vector<VoiceSegment> out;
    for (size_t i = 0; i < segments.size(); ++i) {
        // A segment that was never cut is copied unchanged.
        if (pieces[i].empty()) {
            out.push_back(segments[i]);
        } else {
            out.insert(out.end(), pieces[i].begin(), pieces[i].end());
        }
    }
    return out;
}

std::vector<std::pair<size_t, size_t>> merge_groups(const std::vector<VoiceSegment>& segments,
                                                    const ClipLengthLimits& limits) {
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t i = 0; i < segments.size(); ++i) {
        groups.emplace_back(i, i);
    }
    if (!limits.shortest) {
        return groups;
    }
    auto start = [&](size_t g) { return segments[groups[g].first].start; };
    auto end = [&](size_t g) { return segments[groups[g].second].end; };
    bool changed = true;
    while (changed) {
        changed = false;
        // Once a merge happens, the scan restarts from the first group, because the merge changed
        // both the indices and the lengths.
        for (size_t g = 0; g < groups.size() && !changed; ++g) {
            if (end(g) - start(g) >= *limits.shortest) {
                continue;
            }
            const bool has_prev = g > 0;
            const bool has_next = g + 1 < groups.size();
            // A lone group has nobody to join and stays short.
            if (!has_prev && !has_next) {
                continue;
            }
            // A missing side counts as an infinite gap, so the other side is chosen. Equal gaps of
            // 0.4 each send the group to its previous neighbour.
            const double prev_gap = has_prev ? start(g) - end(g - 1) : INFINITY;
            const double next_gap = has_next ? start(g + 1) - end(g) : INFINITY;
            // `first` is the left group of the pair that would merge.
            const size_t first = prev_gap <= next_gap ? g - 1 : g;
            // The joined span runs from the left group's start to the right group's end, gap
            // included.
            if (too_long(start(first), end(first + 1), limits)) {
                continue;  // the nearer neighbour cannot take it: it stays as it is
            }
            // Each merge removes one group, so the loop ends.
            groups[first].second = groups[first + 1].second;
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(first) + 1);
            changed = true;
        }
    }
    return groups;
}

std::vector<VoiceSegment> merge_short_segments(const std::vector<VoiceSegment>& segments,
                                               const ClipLengthLimits& limits) {
    std::vector<VoiceSegment> out;
    for (const auto& [first, last] : merge_groups(segments, limits)) {
        out.push_back({segments[first].start, segments[last].end});
    }
    return out;
}

}  // namespace sonorive
