// The replayed detectors' own rules, without FFmpeg: what is read from FFmpeg's messages and
// frame lines, and how a detector counts across pieces and frames. That the replay equals
// FFmpeg's silencedetect is shown with the real FFmpeg in silence_passes_e2e_test.
#include "segmentation/silence_replica.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/ff_version.h"
#include "segmentation/silence_detect.h"

namespace sonorive {
namespace {

// Each case gives FFmpeg's description and the mapped input stream's format and rate, or nothing;
// a result comes only when exactly one stream is mapped and exactly one input line describes it,
// so two mapped streams, a stream described twice, a missing description or a missing mapping all
// give nothing.
TEST(SilenceReplicaStream, TheMappedAudioStreamIsReadFromFfmpegsDescription) {
    // The file name imitates a stream line with 8000 Hz and s16, and the output stream says s16
    // too, yet the expected answer is fltp at 48000: only the input stream's own line counts.
    const std::string mp3 =
        "Input #0, mp3, from 'Stream #0:0: Audio: x, 8000 Hz, mono, s16.mp3':\n"
        "  Duration: 00:00:30.02, start: 0.023021, bitrate: 128 kb/s\n"
        "  Stream #0:0: Audio: mp3, 48000 Hz, stereo, fltp, 128 kb/s\n"
        "Stream mapping:\n"
        "  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_s16le (native))\n"
        "Output #0, null, to 'pipe:':\n"
        "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, mono, s16, 768 kb/s\n";
    // The audio is input stream #0:1 mapped to output #0:0, so the description is looked up by the
    // input side of the mapping, past the video stream.
    const std::string mp4 =
        "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / 0x31637661), "
        "yuv420p(progressive), 320x240 [SAR 1:1 DAR 4:3], 124 kb/s, 25 fps (default)\n"
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, "
        "96 kb/s (default)\n"
        "Stream mapping:\n"
        "  Stream #0:1 -> #0:0 (aac (native) -> pcm_s16le (native))\n";
    // "s32 (24 bit)" must read as s32, so the text after the format's word does not join it.
    const std::string flac24 =
        "  Stream #0:0: Audio: flac, 96000 Hz, 5.1(side), s32 (24 bit)\n"
        "Stream mapping:\n"
        "  Stream #0:0 -> #0:0 (flac (native) -> pcm_s16le (native))\n";
    const std::string two_mapped =
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp\n"
        "  Stream #0:1: Audio: mp3, 44100 Hz, stereo, fltp\n"
        "Stream mapping:\n"
        "  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_s16le (native))\n"
        "  Stream #0:1 -> #0:1 (mp3 (mp3float) -> pcm_s16le (native))\n";
    const std::string twice_described =
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, s16\n"
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp\n"
        "Stream mapping:\n"
        "  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_s16le (native))\n";
    struct Case {
        std::string text;
        std::optional<std::string> format;
        int rate;
    };
    const std::vector<Case> cases{
        {mp3, "fltp", 48000},
        {mp4, "fltp", 44100},
        {flac24, "s32", 96000},
        {two_mapped, std::nullopt, 0},
        {twice_described, std::nullopt, 0},
        {"Stream mapping:\n", std::nullopt, 0},
        {"  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp\n", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto got = _mapped_audio_stream(c.text);
        ASSERT_EQ(got.has_value(), c.format.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->sample_format, *c.format) << c.text;
            EXPECT_EQ(got->sample_rate, c.rate) << c.text;
        }
    }
}

// Packed and planar names map to the same type, as fltp and flt both give f32; the match is exact,
// so an empty name or one with extra letters gives nothing.
TEST(SilenceReplicaStream, OnlyTheTypesTheDetectorTakesAsTheyAreAreReplayed) {
    EXPECT_EQ(_detector_sample_type("fltp"), DetectorSampleType::f32);
    EXPECT_EQ(_detector_sample_type("flt"), DetectorSampleType::f32);
    EXPECT_EQ(_detector_sample_type("dblp"), DetectorSampleType::f64);
    EXPECT_EQ(_detector_sample_type("s16"), DetectorSampleType::s16);
    EXPECT_EQ(_detector_sample_type("s32p"), DetectorSampleType::s32);
    // FFmpeg converts these before the detector: its choice is not replayed.
    for (const char* other : {"u8", "u8p", "s64", "s64p", "", "fltpx"}) {
        EXPECT_FALSE(_detector_sample_type(other).has_value()) << other;
    }
}

// The major number is taken from the line that names the library; a longer name that merely starts
// with it does not match, and an absent library gives nothing.
TEST(SilenceReplicaStream, TheLibraryVersionIsReadFromTheVersionText) {
    const std::string text =
        "ffmpeg version 5.1.9-0+deb12u1\nlibavutil      57. 28.100 / 57. 28.100\n"
        "libavfilter     8. 44.100 /  8. 44.100\nlibavformat    59. 27.100 / 59. 27.100\n";
    EXPECT_EQ(_library_major_in(text, "libavfilter"), 8);
    EXPECT_EQ(_library_major_in(text, "libavformat"), 59);
    EXPECT_FALSE(_library_major_in(text, "libavcodec").has_value());
    EXPECT_FALSE(_library_major_in("libavfilterx 8. 1.100\n", "libavfilter").has_value());
}

TEST(SilenceReplicaTimes, TimesAreWrittenAsSilencedetectWritesThem) {
    // "%.6g" of the timestamp times 1/rate.
    EXPECT_EQ(_detector_time_text(0, 48000), "0");
    // 59259 / 44100 is 1.343741..., which six significant digits write as 1.34374; one sample at
    // 48000 Hz is below 1e-4 and so comes out in exponent form.
    EXPECT_EQ(_detector_time_text(59259, 44100), "1.34374");
    EXPECT_EQ(_detector_time_text(158760000, 44100), "3600");
    EXPECT_EQ(_detector_time_text(158760441, 44100), "3600.01");
    EXPECT_EQ(_detector_time_text(1, 48000), "2.08333e-05");
    EXPECT_EQ(_detector_time_text(-1105, 44100), "-0.0250567");
}

// Duration and size are both the sample count: the header below declares one-byte mono pcm_u8 with
// a time base of 1/rate, so bytes, samples and ticks are alike.
std::string frame_line(int64_t pts, int64_t samples) {
    return "0, " + std::to_string(pts) + ", " + std::to_string(pts) + ", " +
           std::to_string(samples) + ", " + std::to_string(samples) + ", 0x00000000";
}

// Header lines go first, then one frame line per pair of timestamp and sample count.
FrameTimeline timeline_of(const std::vector<std::pair<int64_t, int64_t>>& frames, int rate = 1000) {
    FrameTimeline t;
    for (const std::string& h : std::vector<std::string>{
             "#software: Lavf59.27.100", "#tb 0: 1/" + std::to_string(rate), "#media_type 0: audio",
             "#codec_id 0: pcm_u8", "#sample_rate 0: " + std::to_string(rate),
             "#channel_layout_name 0: mono"}) {
        t.feed_line(h);
    }
    for (const auto& [pts, n] : frames) {
        t.feed_line(frame_line(pts, n));
    }
    return t;
}

TEST(SilenceReplicaFrames, EachSampleTakesItsOwnFramesTimestamp) {
    // Vorbis-like: the third frame begins before the second ends, the fourth after a gap.
    const FrameTimeline t = timeline_of({{-5, 10}, {5, 20}, {20, 10}, {100, 10}});
    // usable asks for the rate of the time base and the total of samples: 10 + 20 + 10 + 10 is 50,
    // so 49 or another rate fails.
    ASSERT_TRUE(t.usable(1000, 50));
    EXPECT_EQ(t.pts_at(0), -5);
    EXPECT_EQ(t.pts_at(9), 4);
    EXPECT_EQ(t.pts_at(10), 5);
    // Sample 30 is the first of the third frame, so it takes that frame's 20 although the second
    // frame runs to 25; sample 39 is 20 + 9.
    EXPECT_EQ(t.pts_at(30), 20);
    EXPECT_EQ(t.pts_at(39), 29);
    EXPECT_EQ(t.pts_at(40), 100);
    EXPECT_EQ(t.pts_at(50), 110);  // the end of the last frame
    EXPECT_FALSE(t.usable(1000, 49));
    // Lines that end in CR LF read alike.
    FrameTimeline crlf;
    // The trailing CR is dropped before reading, so these lines give a frame at 7 whose third
    // sample lies at 9.
    for (const std::string& l : std::vector<std::string>{
             "#tb 0: 1/1000\r", "#sample_rate 0: 1000\r", frame_line(7, 3) + "\r"}) {
        crlf.feed_line(l);
    }
    EXPECT_TRUE(crlf.usable(1000, 3));
    EXPECT_EQ(crlf.pts_at(2), 9);
    EXPECT_FALSE(t.usable(44100, 50));
}

TEST(SilenceReplicaFrames, LinesThatAreNotOneStreamOfFramesAreNotUsed) {
    std::vector<FrameTimeline> bad(4);
    bad[0] = timeline_of({{0, 10}});
    bad[0].feed_line("1, 0, 0, 10, 10, 0x00000000");  // a second stream
    bad[1] = timeline_of({{0, 10}});
    bad[1].feed_line("0, 10, 10, 10, 0, 0x00000000");  // an empty frame
    bad[2] = timeline_of({{0, 10}});
    bad[2].feed_line("[mp3float @ 0x55] Header missing");
    bad[3] = timeline_of({{0, 10}});
    bad[3].feed_line("#tb 1: 1/1000");
    for (size_t k = 0; k < bad.size(); ++k) {
        EXPECT_FALSE(bad[k].usable(1000, 20)) << k;
    }
    // An empty timeline is never usable, not even for zero samples.
    EXPECT_FALSE(FrameTimeline().usable(1000, 0));
    EXPECT_FALSE(timeline_of({{0, 10}}, 1000).usable(2000, 10));
}

// The detectors take raw bytes in the machine's own order, as this copy lays them out.
std::string bytes_of(const std::vector<float>& samples) {
    std::string out(samples.size() * sizeof(float), '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// silencedetect's own loop, sample by sample, as the oracle for the run-based detectors.
std::vector<SilenceInterval> one_sample_at_a_time(const std::vector<float>& v, float noise,
                                                  int64_t notify, const FrameTimeline& t,
                                                  int rate) {
    // Quiet is strictly between -noise and noise, so a sample equal to the threshold breaks the
    // run.
    SilencePairer pairer;
    int64_t count = 0;
    std::optional<int64_t> start;
    for (size_t i = 0; i < v.size(); ++i) {
        const auto at = static_cast<int64_t>(i);
        if (v[i] < noise && v[i] > -noise) {
            if (!start && ++count >= notify) {
                // The start is dated back to the run's first sample: with notify 5 and a quiet run
                // from pts 10, the fifth quiet sample at pts 14 gives 14 + 1 - 5 = 10.
                start = t.pts_at(at) + 1 - notify;
                pairer.feed("silence_start: " + _detector_time_text(*start, rate));
            }
        } else {
            if (start) {
                pairer.feed("silence_end: " + _detector_time_text(t.pts_at(at), rate));
            }
            count = 0;
            start.reset();
        }
    }
    if (start) {
        // A silence still open after the last sample ends at the end of the last frame, pts_at of
        // the sample count.
        pairer.feed("silence_end: " + _detector_time_text(t.pts_at(v.size()), rate));
    }
    return pairer.intervals();
}

TEST(SilenceReplicaDetectors, RunsFoundPieceByPieceGiveWhatTheDetectorsLoopGives) {
    // 1000 Hz: "d=0.005" waits 5 samples. -20 dB is an amplitude of 0.1.
    const int rate = 1000;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.3f, 0.3f);
    std::vector<float> v(3000);
    for (size_t i = 0; i < v.size(); ++i) {
        // Stretches of quiet and loud of every length, with exact zeros and the threshold's own
        // float value (which is not quiet) among them.
        v[i] = (i / 37) % 3 == 0 ? level(random) * 0.2f : level(random);
        if (i % 101 == 0) {
            v[i] = 0.0f;
        }
        if (i % 211 == 0) {
            // The factor is log2(10), so this is 10^(-20/20), the detector's float threshold of
            // 0.1 itself.
            v[i] = static_cast<float>(std::exp2(3.32192809488736234787 * (-20.0 / 20.0)));
        }
    }
    v.back() = 0.0f;  // a silence open at the end closes at the last frame's end
    for (size_t k = v.size() - 8; k < v.size(); ++k) {
        v[k] = 0.0f;
    }
    std::vector<std::pair<int64_t, int64_t>> frames;
    // Frames hold 100 samples and their timestamps step by 100 from 3, but by 90 whenever a
    // multiple of 700 samples is reached, so later frames overlap earlier ones and the timestamps
    // drift from the sample count.
    for (int64_t at = 0, pts = 3; at < 3000; at += 100, pts += at % 700 == 0 ? 90 : 100) {
        frames.emplace_back(pts, 100);
    }
    const FrameTimeline t = timeline_of(frames, rate);
    const std::vector<SilenceParams> params{{1, -20}, {5, -20}, {37, -20}, {5, -25}, {200, -60}};
    // Pieces of 1 and 3 bytes split floats across calls to feed; 4096 bytes span many samples at
    // once.
    for (const size_t piece : {1, 3, 4096}) {
        ReplicaDetectors detectors(params, DetectorSampleType::f32, rate);
        const std::string bytes = bytes_of(v);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            detectors.feed(std::string_view(bytes).substr(at, piece));
        }
        ASSERT_EQ(detectors.samples(), 3000);
        ASSERT_FALSE(detectors.ended_inside_a_sample());
        ASSERT_TRUE(t.usable(rate, 3000));
        for (size_t k = 0; k < params.size(); ++k) {
            const float noise = static_cast<float>(
                std::exp2(3.32192809488736234787 * (params[k].thresh_db / 20.0)));
            // At 1000 Hz a millisecond is one sample, so the minimum silence in ms is the count to
            // wait, at least 1.
            const int64_t notify = std::max<int64_t>(1, params[k].min_silence_ms);
            EXPECT_EQ(detectors.silences(k, t), one_sample_at_a_time(v, noise, notify, t, rate))
                << "detector " << k << ", pieces of " << piece << " bytes";
        }
    }
}

TEST(SilenceReplicaDetectors, IntegerSamplesCompareWithTheTruncatedScaledThreshold) {
    // -40 dB is 0.01: 327.67 in 16-bit, held as 327, so 327 itself is not quiet but 326 is.
    const int rate = 1000;
    std::vector<int16_t> v(40, 326);
    v[20] = 327;
    std::string bytes(v.size() * 2, '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    ReplicaDetectors detectors({{5, -40}}, DetectorSampleType::s16, rate);
    detectors.feed(bytes);
    const FrameTimeline t = timeline_of({{0, 40}}, rate);
    // Samples 0 to 19 are quiet, so the first silence runs from 0 to the loud sample's pts 20; the
    // second starts at 21 and, still open, ends at the frame's end, 40.
    const std::vector<SilenceInterval> want{{0.0, 0.02}, {0.021, 0.04}};
    EXPECT_EQ(detectors.silences(0, t), want);
}

}  // namespace
}  // namespace sonorive
