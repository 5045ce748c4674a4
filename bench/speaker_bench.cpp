// Times speaker grouping on one file: the segments come from silence detection (not timed), then
// the audio extraction and the grouping after it (features and clustering) are timed apart. The
// grouping runs in a process of its own ("group" mode), so that its peak memory is its own.
// Driven by bench/speaker.sh.
//   speaker_bench segments MEDIA SEGMENTS_FILE     silence detection with the defaults
//   speaker_bench extract MEDIA WAV                 the extraction alone
//   speaker_bench group WAV SEGMENTS_FILE           features and clustering alone
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "media/media_ops.h"
#include "segmentation/adaptive.h"
#include "speaker/grouping_rules.h"
#include "speaker/wav_source.h"

using sonorive::bench::peak_rss_kib;
using sonorive::bench::seconds_since;

int main(int argc, char** argv) {
    // Every mode takes exactly an input and an output, but their meaning depends on the mode (see
    // the usage lines above).
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s segments|extract|group IN OUT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    // Any standard exception in any mode prints its message and exits with 1; an unknown mode
    // exits with 2.
    try {
        if (mode == "segments") {
            const double duration = sonorive::probe_duration_seconds(argv[2]);
            const auto segs =
                sonorive::detect_voice_segments_adaptive(argv[2], duration, 400, -40, 120, {});
            std::ofstream out(argv[3]);
            // Seventeen significant digits let each double read back exactly in "group" mode, so
            // grouping sees the same segment bounds that detection produced.
            out.precision(17);
            for (const auto& s : segs) {
                out << s.start << ' ' << s.end << '\n';
            }
            std::printf("segments=%zu duration=%.3f\n", segs.size(), duration);
        } else if (mode == "extract") {
            const auto t0 = std::chrono::steady_clock::now();
            sonorive::extract_audio_to_wav16k_mono(argv[2], argv[3]);
            std::printf("extract_seconds=%.3f\n", seconds_since(t0));
        } else if (mode == "group") {
            std::vector<sonorive::VoiceSegment> segs;
            std::ifstream in(argv[3]);
            // Reads start and end pairs until extraction fails, so a trailing lone number or any
            // non-numeric text ends the list.
            double a = 0;
            double b = 0;
            while (in >> a >> b) {
                segs.push_back({a, b});
            }
            // Taken after the segments are read but before the WAV is opened, so the rise to the
            // final peak reflects the audio source and the grouping.
            const long rss_before = peak_rss_kib();
            sonorive::WavFileSource audio(argv[2]);
            // For example, 480000 samples at 16000 Hz give 30.0 s.
            const double audio_seconds =
                static_cast<double>(audio.sample_count()) / audio.sample_rate();
            sonorive::GroupingSteps steps = sonorive::GroupingSteps::standard();
            std::string scores;
            // The original scorer is copied out first; the replacement lambda calls this copy, so
            // it does not call itself.
            const auto score = steps.score;
            // Records the result of every scoring call in call order, separated by commas, with
            // -1.0 for a call that returned no score.
            steps.score = [&](const Eigen::MatrixXd& x, const std::vector<int>& labels) {
                const auto s = score(x, labels);
                char text[64];
                std::snprintf(text, sizeof text, "%s%.4f", scores.empty() ? "" : ",",
                              s ? *s : -1.0);
                scores += text;
                return s;
            };
            const auto t0 = std::chrono::steady_clock::now();
            const std::vector<int> labels = sonorive::_speakers_from_audio(audio, segs, 4, steps);
            const double t = seconds_since(t0);
            // A std::map keeps the labels sorted, so the group sizes are printed in ascending
            // label order.
            std::map<int, int> sizes;
            for (const int l : labels) {
                ++sizes[l];
            }
            std::string groups;
            for (const auto& [l, count] : sizes) {
                if (!groups.empty()) {
                    groups += ',';
                }
                groups += std::to_string(count);
            }
            // realtime_x is audio seconds divided by grouping seconds; for example, 600 s of audio
            // grouped in 2 s prints 300.
            std::printf(
                "group_seconds=%.3f audio_seconds=%.1f realtime_x=%.0f segments=%zu "
                "speakers=%zu group_sizes=%s scores_k2_to_k4=%s peak_rss_kib=%ld "
                "rss_before_kib=%ld\n",
                t, audio_seconds, audio_seconds / t, segs.size(), sizes.size(), groups.c_str(),
                scores.c_str(), peak_rss_kib(), rss_before);
            // Writes one character per segment as '0' plus the label, which gives a readable digit
            // only for labels 0 through 9.
            std::string seq;
            for (const int l : labels) {
                seq += static_cast<char>('0' + l);
            }
            std::printf("labels=%s\n", seq.c_str());
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
