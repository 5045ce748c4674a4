// Times the streaming silence detector and the fallback splitter on one file and prints the
// figures with the process's peak memory. Driven by bench/segmentation.sh.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "segmentation/fallback_splitter.h"
#include "segmentation/silence_detect.h"

using sonorive::bench::peak_rss_kib;
using sonorive::bench::seconds_since;

int main(int argc, char** argv) {
    // The three arguments are the mode, the media file and its duration in seconds; any other
    // count prints the usage and exits with 2.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s detect|fallback FILE DURATION\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string file = argv[2];
    const double duration = std::stod(argv[3]);
    // The clock starts before the branch, so each figure covers the whole call, decoding included.
    const auto t0 = std::chrono::steady_clock::now();
    if (mode == "detect") {
        // Counts progress callbacks only; the reported position is ignored.
        long reports = 0;
        const auto silences = sonorive::stream_detect_silences_with_progress(
            file, 400, -40, duration, [&](double) { ++reports; });
        std::printf("detect_seconds=%.3f silences=%zu progress_reports=%ld peak_rss_kib=%ld\n",
                    seconds_since(t0), silences.size(), reports, peak_rss_kib());
    } else {
        // Any mode other than "detect" runs the fallback splitter. An empty result from it prints
        // as zero chunks.
        const auto chunks = sonorive::fallback_split_file(file, 400, 120);
        std::printf("fallback_seconds=%.3f chunks=%zu peak_rss_kib=%ld\n", seconds_since(t0),
                    chunks ? chunks->size() : 0, peak_rss_kib());
    }
    return 0;
}
