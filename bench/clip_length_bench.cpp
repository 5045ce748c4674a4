// Times what the longest clip adds in silence mode: the first detection pass that also hands
// over its mono mix for the levels, and the cutting on those levels, against the plain first
// pass. Driven by bench/clip_length.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "segmentation/clip_length.h"
#include "segmentation/silence_passes.h"
#include "segmentation/voice_segments.h"
#include "segmentation/window_levels.h"

using sonorive::bench::peak_rss_kib;
using sonorive::bench::seconds_since;
using sonorive::bench::self_cpu_seconds;

// The four arguments are the mode, the media file, its duration in seconds and the longest clip
// length in seconds; any other count prints the usage and exits with 2.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s plain|lengths FILE DURATION LONGEST\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string file = argv[2];
    const double duration = std::stod(argv[3]);
    // Only the longest limit comes from the command line; the shortest is fixed at 1.0 s. The
    // limits are read before the clock starts, so argument parsing is not part of either timing.
    sonorive::ClipLengthLimits limits;
    limits.longest = std::stod(argv[4]);
    limits.shortest = 1.0;

    const auto t0 = std::chrono::steady_clock::now();
    // Any mode other than "plain" takes the lengths path below. Both paths detect with the same
    // figures (400, -40 and 120), so their segment counts can be compared directly.
    if (mode == "plain") {
        const auto first =
            sonorive::stream_detect_silences_and_mean_volume(file, 400, -40, duration, nullptr);
        const auto segments = sonorive::build_voice_segments(duration, first.silences, 120);
        std::printf("plain_seconds=%.3f segments=%zu self_cpu_seconds=%.2f peak_rss_kib=%ld\n",
                    seconds_since(t0), segments.size(), self_cpu_seconds(), peak_rss_kib());
        return 0;
    }
    // The meter collects the mono mix during the same detection pass, so the cutting below needs
    // no second decode of the file.
    sonorive::MsEnergyMeter audio;
    const auto first = sonorive::stream_detect_silences_mean_volume_and_audio(
        file, 400, -40, duration, nullptr, audio);
    const auto segments = sonorive::build_voice_segments(duration, first.silences, 120);
    // Counts the segments that exceed the longest limit before any cutting, to set against the
    // number of pieces afterwards.
    const auto too_long = std::count_if(segments.begin(), segments.end(), [&](const auto& s) {
        return s.end - s.start > *limits.longest;
    });
    const auto cut = sonorive::merge_short_segments(
        sonorive::cut_long_segments(segments, limits,
                                    [&](const std::vector<sonorive::CutWindow>& windows) {
                                        std::vector<std::vector<double>> out;
                                        for (const auto& w : windows) {
                                            out.push_back(sonorive::_levels_in(
                                                audio, sonorive::DecodeSpan{}, w));
                                        }
                                        return out;
                                    }),
        limits);
    // Starts at zero, so an empty result prints a longest piece of 0.000.
    double longest_piece = 0.0;
    for (const auto& s : cut) {
        longest_piece = std::max(longest_piece, s.end - s.start);
    }
    // `too_long` is cast to long because `count_if` returns the iterator's difference type, and
    // the format uses %ld.
    std::printf(
        "lengths_seconds=%.3f segments=%zu too_long=%ld pieces=%zu longest_piece=%.3f "
        "self_cpu_seconds=%.2f peak_rss_kib=%ld\n",
        seconds_since(t0), segments.size(), static_cast<long>(too_long), cut.size(), longest_piece,
        self_cpu_seconds(), peak_rss_kib());
    return 0;
}
