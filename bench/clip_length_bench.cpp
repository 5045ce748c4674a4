// Times the cutting of long segments (and the merging of short ones) on one file: the voice
// segments come from the silence detector first (not timed), then only the length rules are
// timed. Driven by bench/clip_length.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "segmentation/clip_length.h"
#include "segmentation/silence_detect.h"
#include "segmentation/voice_segments.h"
#include "segmentation/window_levels.h"

using sonorive::bench::peak_rss_kib;
using sonorive::bench::seconds_since;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE DURATION LONGEST\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const double duration = std::stod(argv[2]);
    sonorive::ClipLengthLimits limits;
    limits.longest = std::stod(argv[3]);
    limits.shortest = 1.0;

    const auto segments = sonorive::build_voice_segments(
        duration, sonorive::ffmpeg_detect_silences(file, 400, -40), 120);
    const auto too_long = std::count_if(segments.begin(), segments.end(), [&](const auto& s) {
        return s.end - s.start > *limits.longest;
    });
    size_t windows = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto cut = sonorive::merge_short_segments(
        sonorive::cut_long_segments(segments, limits,
                                    [&](const std::vector<sonorive::CutWindow>& w) {
                                        windows += w.size();
                                        return sonorive::measure_window_levels(file, w);
                                    }),
        limits);
    const double seconds = seconds_since(t0);
    double longest_piece = 0.0;
    for (const auto& s : cut) {
        longest_piece = std::max(longest_piece, s.end - s.start);
    }
    std::printf(
        "length_seconds=%.3f segments=%zu too_long=%ld windows=%zu pieces=%zu "
        "longest_piece=%.3f peak_rss_kib=%ld\n",
        seconds, segments.size(), static_cast<long>(too_long), windows, cut.size(), longest_piece,
        peak_rss_kib());
    return 0;
}
