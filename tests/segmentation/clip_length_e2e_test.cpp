// Cutting long segments at their quietest moments, measured on generated speech with FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/paths.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "media/wav_header.h"
#include "segmentation/clip_length.h"
#include "segmentation/silence_passes.h"
#include "segmentation/window_levels.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

// The file's audio as 16 kHz mono samples, decoded in one piece by the system's FFmpeg.
std::vector<int16_t> decode_whole(const std::string& path, const std::string& wav) {
    // Writes a WAV file rather than piping, and -y lets a rerun replace an earlier whole.wav.
    const int code = run_process({test::system_ffmpeg(), "-y", "-v", "error", "-i", path, "-ac",
                                  "1", "-ar", "16000", "-c:a", "pcm_s16le", wav},
                                 nullptr, nullptr);
    EXPECT_EQ(code, 0);
    const std::string bytes = read_file(wav).value_or("");
    const auto header = read_wav_header(bytes);
    EXPECT_TRUE(header);
    // Everything after data_offset is copied as 16-bit samples, two bytes each, in the order
    // FFmpeg wrote them.
    std::vector<int16_t> samples((bytes.size() - header->data_offset) / 2);
    std::memcpy(samples.data(), bytes.data() + header->data_offset, samples.size() * 2);
    return samples;
}

// Mean square of the 30 ms around `t`, computed here from the whole decode.
double level_at(const std::vector<int16_t>& samples, double t) {
    // 30 ms at 16 kHz is 480 samples, 240 either side of t's sample; those outside the decode are
    // left out, and none at all gives 0.
    const long long centre = std::llround(t * 16000.0);
    double sum = 0.0;
    long long n = 0;
    for (long long i = centre - 240; i < centre + 240; ++i) {
        if (i >= 0 && i < static_cast<long long>(samples.size())) {
            sum += static_cast<double>(samples[i]) * samples[i];
            ++n;
        }
    }
    return n ? sum / n : 0.0;
}

double db(double mean_square) {
    return 10.0 * std::log10(mean_square + 1.0);  // +1: digital silence is 0 dB here
}

TEST(ClipLengthE2E, ContinuousSpeechIsCutAtItsQuietestMomentsWithinTheLimits) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("clip-length");
    // MP3: after a seek its decoder gives silence first, which must not pass for a pause.
    const std::string path = join_path(dir, "continuous speech.mp3");
    // About 45 s of speech with no pause longer than 150 ms.
    const std::vector<std::string> sentences{
        "The river keeps moving under the old stone bridge",
        "Every morning the baker opens the shop before sunrise",
        "Small boats wait in the harbour for the evening tide",
        "She wrote the numbers down and checked them twice",
        "A cold wind came over the hills and into the valley",
        "The train to the coast leaves at a quarter past nine",
        "Children were playing football in the empty square",
        "He found the old map folded inside a history book",
        "The lights of the city slowly came on one by one",
        "We talked about music and travel until it was late",
        "The garden needs water after such a long dry week",
        "Nobody expected the meeting to last the whole afternoon",
        "Fresh snow covered the road and the fields beside it",
        "The museum will show paintings from three centuries",
    };
    // A 0.15 s pause follows each sentence, the only quiet stretches inside the speech.
    std::vector<test::Piece> pieces;
    for (const std::string& s : sentences) {
        pieces.push_back(test::speech(s));
        pieces.push_back(test::silence(0.15));
    }
    test::make_audio(path, pieces, 1);
    const double duration = probe_duration_seconds(path);
    // Over 35 s, so even with a longest of 10 s at least four pieces are needed.
    ASSERT_GT(duration, 35.0);
    const std::vector<int16_t> samples = decode_whole(path, join_path(dir, "whole.wav"));
    double overall = 0.0;
    for (int16_t v : samples) {
        // Divided per sample as it goes, so the mean square builds up without a large running sum.
        overall += static_cast<double>(v) * v / static_cast<double>(samples.size());
    }

    struct Case {
        std::optional<double> shortest;
        double longest;
    };
    // The levels as the worker reads them: from the first detection pass, or, without it, from
    // the cut windows decoded alone.
    MsEnergyMeter audio;
    // One first pass at 400 ms and -40 dB fills audio, which the first-pass level source reads.
    stream_detect_silences_mean_volume_and_audio(path, 400, -40, duration, nullptr, audio);
    // "windows" decodes each cut window with measure_window_levels; "first pass" takes each
    // window's levels from the meter already filled, with a default DecodeSpan.
    const std::vector<std::pair<std::string, LevelSource>> sources{
        {"windows",
         [&](const std::vector<CutWindow>& w) { return measure_window_levels(path, w); }},
        {"first pass", [&](const std::vector<CutWindow>& windows) {
             std::vector<std::vector<double>> out;
             for (const CutWindow& w : windows) {
                 out.push_back(_levels_in(audio, DecodeSpan{}, w));
             }
             return out;
         }}};
    for (const auto& [source, levels] : sources) {
        // No shortest with 10 s, 2 to 10 s, and 4 to 8.5 s, each run with both level sources.
        for (const Case& c : std::vector<Case>{{std::nullopt, 10.0}, {2.0, 10.0}, {4.0, 8.5}}) {
            ClipLengthLimits limits;
            limits.shortest = c.shortest;
            limits.longest = c.longest;
            // The whole file is given as one segment, so every cut comes from cut_long_segments.
            const auto cut = cut_long_segments({{0.0, duration}}, limits, levels);
            const std::string name = source + ", longest " + std::to_string(c.longest);
            // The count follows from the length: 45 s, for example, with a longest of 8.5 s needs
            // at least ceil(5.3) = 6 pieces.
            ASSERT_GE(cut.size(), static_cast<size_t>(std::ceil(duration / c.longest))) << name;
            EXPECT_EQ(cut.front().start, 0.0);
            EXPECT_EQ(cut.back().end, duration);
            for (size_t k = 0; k < cut.size(); ++k) {
                const double length = cut[k].end - cut[k].start;
                EXPECT_LE(length, c.longest) << name << " piece " << k;
                EXPECT_GE(length, c.shortest.value_or(0.0)) << name << " piece " << k;
                // The last piece has no cut after it to check.
                if (k + 1 == cut.size()) {
                    break;
                }
                EXPECT_EQ(cut[k].end, cut[k + 1].start) << name << " pieces touch";
                // The cut's level is within 3 dB of the quietest point of its window.
                const CutWindow w = cut_window(cut[k].start, duration, limits);
                double quietest = INFINITY;
                // Level points run 10 ms apart from w.from; level_at measures each from the whole
                // decode, apart from the level source under test.
                for (size_t j = 0; j < level_point_count(w); ++j) {
                    quietest = std::min(quietest, level_at(samples, w.from + 0.01 * j));
                }
                const double at_cut = level_at(samples, cut[k].end);
                // Both sides go through db(), so digital silence counts as 0 dB and the logarithm
                // stays finite.
                EXPECT_LE(db(at_cut), db(quietest) + 3.0)
                    << name << " cut at " << cut[k].end << " in " << w.from << "-" << w.to;
                // And far below the speech around it.
                EXPECT_LT(db(at_cut), db(overall) - 10.0) << name << " cut at " << cut[k].end;
            }
        }
    }
}

TEST(ClipLengthE2E, TheFirstPassWithTheAudioFindsTheSameAndHoldsTheWholeFile) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string path = join_path(test::fresh_dir("clip-length-first-pass"), "talk.mp3");
    // 1.5 s of tone, 1 s of silence, 2 s of tone: the pause spans 1.5 to 2.5 s.
    test::make_audio(path, {test::tone(1.5), test::silence(1.0), test::tone(2.0)});
    const double duration = probe_duration_seconds(path);
    std::vector<double> plain_progress, audio_progress;
    // The same file goes through the plain first pass and through the one that also fills a meter;
    // both must find the same silences and mean volume.
    const FirstPassResult plain = stream_detect_silences_and_mean_volume(
        path, 400, -40, duration, [&](double p) { plain_progress.push_back(p); });
    MsEnergyMeter audio;
    const FirstPassResult with_audio = stream_detect_silences_mean_volume_and_audio(
        path, 400, -40, duration, [&](double p) { audio_progress.push_back(p); }, audio);
    EXPECT_EQ(with_audio.silences, plain.silences);
    EXPECT_EQ(with_audio.mean_volume_db, plain.mean_volume_db);
    EXPECT_EQ(audio_progress.back(), 100.0);
    ASSERT_TRUE(audio.has_format());
    // The meter's length in ms must match the probed duration within 50 ms.
    EXPECT_NEAR(static_cast<double>(audio.length_ms()) / 1000.0, duration, 0.05);
    // Loud in the tone, silent in the pause.
    EXPECT_GT(audio.mean_square(500, 30).value_or(0.0), 1e6);
    EXPECT_LT(audio.mean_square(2000, 30).value_or(1e9), 1.0);
}

}  // namespace
}  // namespace sonorive
