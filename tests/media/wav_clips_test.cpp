// WAV clips against FFmpeg's own decode of the whole source: each clip holds exactly the samples
// of its stretch, at the source's rate or a chosen one, stereo or down-mixed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "common/paths.h"
#include "media/process.h"
#include "media/wav_clips.h"
#include "media/wav_header.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

namespace fs = std::filesystem;

// Suite fixture: SetUpTestSuite generates the shared talk files once into media_, and SetUp skips
// every test when test media cannot be made, so no test reaches media_ without its files.
class WavClipsTest : public ::testing::Test {
  protected:
    // Speech, so that a clip shifted by any number of samples no longer matches.
    static void SetUpTestSuite() {
        // media_ is set before the availability check, so it names a directory even in a run where
        // generation is unavailable and every test is skipped.
        media_ = test::fresh_dir("wav-clips-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        // Two sentences around 0.3 s of silence; the same pieces go into all three files, so each
        // container holds the same talk.
        const std::vector<test::Piece> talk{test::speech("The birch canoe slid on the smooth "
                                                         "planks."),
                                            test::silence(0.3),
                                            test::speech("Glue the sheet to the dark blue "
                                                         "background.")};
        for (const char* name : {"talk.mp3", "talk.flac"}) {
            test::make_audio(join_path(media_, name), talk);
        }
        test::make_video(join_path(media_, "talk.mp4"), talk);
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }

    // FFmpeg's decode of the whole first audio stream as 16-bit samples: its WAV output's data,
    // since the Windows build's FFmpeg has no raw muxer.
    static std::string reference(const std::string& src, const WavClipFormat& f) {
        // The rate and channel options are added only when the format asks for them, so
        // sample_rate 0 without mono leaves the source's rate and layout, as the clips are
        // expected to keep them.
        std::vector<std::string> cmd{
            test::system_ffmpeg(), "-v", "error", "-i", src, "-map", "0:a:0"};
        if (f.sample_rate > 0) {
            cmd.insert(cmd.end(), {"-ar", std::to_string(f.sample_rate)});
        }
        if (f.mono) {
            cmd.insert(cmd.end(), {"-ac", "1"});
        }
        // Decodes to 16-bit little-endian PCM in a WAV stream on standard output; +bitexact keeps
        // FFmpeg from adding build-dependent metadata.
        cmd.insert(cmd.end(), {"-c:a", "pcm_s16le", "-fflags", "+bitexact", "-f", "wav", "-"});
        std::string bytes;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value;
        // a failed run still goes on to the chunk search.
        EXPECT_EQ(run_process(
                      cmd, [&](std::string_view b) { bytes.append(b); }, nullptr),
                  0);
        // Chunks after the RIFF header: the samples follow the "data" chunk's id and size.
        for (size_t at = 12; at + 8 <= bytes.size();) {
            // Each chunk is a 4-byte id and a 4-byte little-endian size followed by its body; the
            // loop needs 8 bytes left to read a chunk header.
            const std::string id = bytes.substr(at, 4);
            if (id == "data") {
                // Everything after the data header is taken and the declared size is not read,
                // since a WAV written to a pipe may leave it as 0xFFFFFFFF.
                return bytes.substr(at + 8);
            }
            const auto size =
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 4])) |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 5])) << 8 |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 6])) << 16 |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 7])) << 24;
            // Odd sizes carry one pad byte: a chunk of size 5 at offset 36 moves the search to 36
            // + 8 + 5 + 1 = 50.
            at += 8 + size + (size & 1);
        }
        ADD_FAILURE() << "no data chunk in FFmpeg's WAV output";
        return {};
    }

    static std::string media_;
};
std::string WavClipsTest::media_;

TEST_F(WavClipsTest, EachClipHoldsExactlyTheDecodedSamplesOfItsStretch) {
    struct Case {
        const char* file;
        WavClipFormat format;
        int rate;
        int channels;
    };
    // rate is the sample rate every clip must report; channels 0 in the MP4 case without mono
    // means the count write_wav_clips reports is taken and then required of every clip header.
    const std::vector<Case> cases{
        {"talk.mp3", {0, false}, 44100, 2},     {"talk.mp3", {16000, true}, 16000, 1},
        {"talk.flac", {0, false}, 44100, 2},    {"talk.flac", {22050, true}, 22050, 1},
        {"talk.mp4", {48000, false}, 48000, 0}, {"talk.mp4", {24000, true}, 24000, 1},
    };
    for (const Case& c : cases) {
        const std::string src = join_path(media_, c.file);
        const std::string ext = fs::path(c.file).extension().string();
        // Formats this FFmpeg build cannot handle are reported and skipped rather than failed.
        if (const auto why = test::ffmpeg_cannot_handle(ext)) {
            std::cout << "skipped " << c.file << ": " << *why << "\n";
            continue;
        }
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.format.sample_rate) +
                     (c.format.mono ? " mono" : ""));
        const std::string out = test::fresh_dir("wav-clips");
        // Odd starts, touching and overlapping clips, and one that runs past the end.
        const std::vector<std::pair<double, double>> times{
            {0.0, 0.5}, {0.7371, 1.9}, {1.9, 2.2}, {2.05, 2.61234}, {3.0, 99.0}};
        std::vector<ClipCut> clips;
        for (size_t k = 0; k < times.size(); ++k) {
            clips.push_back({join_path(out, "sub/chunk_" + std::to_string(k + 1) + ".wav"),
                             times[k].first, times[k].second});
        }
        std::vector<size_t> done;
        // The stop check always says go on, and the done callback records each finished clip's
        // index, which must come in order 0 to 4.
        const WavClipsResult r = write_wav_clips(
            src, clips, c.format, [] { return true; }, [&](size_t k) { done.push_back(k); });
        ASSERT_FALSE(r.run.failure) << r.run.failure->message;
        EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(r.sample_rate, c.rate);
        const std::string ref = reference(src, c.format);
        const int channels = c.channels > 0 ? c.channels : r.channels;
        EXPECT_EQ(r.channels, channels);
        // One frame is two bytes per channel, 4 for stereo and 2 for mono; total is the reference
        // decode's length in frames.
        const size_t frame = static_cast<size_t>(channels) * 2;
        const auto total = static_cast<int64_t>(ref.size() / frame);

        for (size_t k = 0; k < clips.size(); ++k) {
            const auto bytes = read_file(clips[k].dst);
            ASSERT_TRUE(bytes) << clips[k].dst;
            const auto header = read_wav_header(*bytes);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->sample_rate, c.rate);
            EXPECT_EQ(header->channels, channels);
            const std::string samples = bytes->substr(static_cast<size_t>(header->data_offset));
            EXPECT_EQ(header->data_bytes, samples.size());
            const auto count = static_cast<int64_t>(samples.size() / frame);
            // A clip's first sample is its start time rounded to the nearest sample: 0.7371 s at
            // 16000 Hz is 11793.6, so 11794.
            const auto first = static_cast<int64_t>(std::llround(clips[k].start * c.rate));
            // Only the last clip, 3.0 to 99.0 s, runs past the audio; it is expected instead to
            // end exactly where the reference decode ends.
            if (clips[k].end < 90) {
                // The stretch's length in samples, to one sample.
                EXPECT_NEAR(static_cast<double>(count), (clips[k].end - clips[k].start) * c.rate,
                            1.0);
            } else {
                EXPECT_EQ(count, total - first);  // ends with the audio
            }
            ASSERT_LE(first + count, total);
            // A byte-for-byte match with the reference at the same offset; a clip shifted by one
            // sample would differ.
            EXPECT_TRUE(samples == ref.substr(static_cast<size_t>(first) * frame, samples.size()))
                << "clip " << k + 1 << " differs from the decode at sample " << first;
            // The exact times: the first sample's and the one after the last.
            EXPECT_EQ(r.spans[k].first_sample, first);
            EXPECT_EQ(r.spans[k].sample_count, count);
            // The reported times follow from the sample numbers: a first sample of 11794 at 16000
            // Hz gives a start of 0.737125 s.
            EXPECT_DOUBLE_EQ(r.spans[k].start, static_cast<double>(first) / c.rate);
            EXPECT_DOUBLE_EQ(r.spans[k].end, static_cast<double>(first + count) / c.rate);
        }
    }
}

// Three clips, with the stop check answering true on its first two calls and false from the third:
// the run reports a stop, two clips are reported done and only their two files exist in out.
TEST_F(WavClipsTest, AStopLeavesTheFinishedClipsAndNoPartOfTheNext) {
    const std::string out = test::fresh_dir("wav-stop");
    std::vector<ClipCut> clips{{join_path(out, "chunk_1.wav"), 0.1, 0.6},
                               {join_path(out, "chunk_2.wav"), 0.5, 1.5},
                               {join_path(out, "chunk_3.wav"), 2.0, 2.5}};
    int asked = 0;
    std::vector<size_t> done;
    const WavClipsResult r = write_wav_clips(
        join_path(media_, "talk.mp3"), clips, {}, [&] { return ++asked <= 2; },
        [&](size_t k) { done.push_back(k); });
    EXPECT_TRUE(r.run.stopped);
    EXPECT_EQ(done, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(test::listing(out), (std::vector<std::string>{"chunk_1.wav", "chunk_2.wav"}));
}

// An empty file with an .mp3 name: write_wav_clips must throw with a non-empty message and leave
// no clip file behind.
TEST_F(WavClipsTest, ASourceWithoutAudioFailsWithFfmpegsReason) {
    const std::string out = test::fresh_dir("wav-no-audio");
    const std::string src = join_path(out, "text.mp3");
    test::touch(src);
    try {
        write_wav_clips(
            src, {{join_path(out, "c.wav"), 0.0, 1.0}}, {}, [] { return true; }, [](size_t) {});
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_FALSE(fs::exists(to_path(join_path(out, "c.wav"))));
}

TEST(WavFileHeader, ReadsBackAsWritten) {
    // 2 channels, 22050 Hz and 4000 data bytes make a 44-byte header that read_wav_header reads
    // back field for field, with the data starting right after it.
    const std::string h = _wav_file_header(2, 22050, 4000);
    ASSERT_EQ(h.size(), 44u);
    const auto back = read_wav_header(h);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->sample_rate, 22050);
    EXPECT_EQ(back->data_offset, 44u);
    EXPECT_EQ(back->data_bytes, 4000u);
}

}  // namespace
}  // namespace sonorive
