// One read of an MP3 per batch: where FFmpeg's input seek lands, and, with the real FFmpeg, that
// every clip cut from the shared input is byte for byte the single cut's.
#include "media/output_seek.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "media/clip_cuts.h"
#include "media/media_ops.h"
#include "media/process.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

TEST(OutputSeekTimes, TimeTextsAreReadAndWrittenExactly) {
    struct Case {
        const char* text;
        std::optional<int64_t> us;
    };
    const Case cases[] = {
        {"12.345", 12345000}, {"0.000001", 1},   {"-0.025057", -25057},
        {"7", 7000000},       {"1.2345678", {}}, {"1e3", {}},
        {"1.", {}},           {"", {}},          {"1.2x", {}},
        {"--1.0", {}},        {".5", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_microseconds_of(c.text), c.us) << c.text;
    }
    for (const int64_t us : {int64_t{0}, int64_t{-25057}, int64_t{1141212494}, int64_t{5}}) {
        EXPECT_EQ(_microseconds_of(_seconds_text(us)), us) << us;
    }
    EXPECT_EQ(_seconds_text(-25057), "-0.025057");
}

TEST(OutputSeekTimes, OnlyTheProvenLibraryVersionQualifies) {
    EXPECT_TRUE(
        _seek_rule_proven_for("ffmpeg version 5.1.9\nlibavutil      57. 28.100 / 57. "
                              "28.100\nlibavformat    59. 27.100 / 59. 27.100\n"));
    EXPECT_FALSE(_seek_rule_proven_for("libavformat    60. 16.100 / 60. 16.100\n"));
    EXPECT_FALSE(_seek_rule_proven_for("libavformat    58. 76.100 / 58. 76.100\n"));
    EXPECT_FALSE(_seek_rule_proven_for("ffmpeg version N-1\n"));
}

const char* const kListing =
    "packet|dts=0|side_data|\n\npacket|dts=368640\npacket|dts=737280\n"
    "stream|codec_name=mp3|codec_type=audio|time_base=1/14112000\n"
    "format|nb_streams=1|start_time=0.025057\n";

TEST(PacketListing, OnlyAPlainMp3StreamWithTimedPacketsGivesATimeline) {
    const auto t = _parse_packet_listing(kListing);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->time_base_num, 1);
    EXPECT_EQ(t->time_base_den, 14112000);
    EXPECT_EQ(t->start_us, 25057);
    EXPECT_EQ(t->dts, (std::vector<int64_t>{0, 368640, 737280}));

    auto changed = [](const std::string& from, const std::string& to) {
        std::string s = kListing;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string refused[] = {
        changed("nb_streams=1", "nb_streams=2"),           // a cover picture, say
        changed("codec_name=mp3", "codec_name=aac"),       // not proven
        changed("dts=737280", "dts=368640"),               // times that do not increase
        changed("dts=737280", "dts=N/A"),                  // an untimed packet
        changed("format|", "chapter|id=0\nformat|"),       // chapters are shifted differently
        changed("start_time=0.025057", "start_time=N/A"),  // no start time
        changed("time_base=1/14112000", "time_base=0/0"),  // no time base
        changed("packet|dts=0|side_data|", "packet|dts=1000000|side_data|"),  // starts late
    };
    for (const std::string& listing : refused) {
        EXPECT_FALSE(_parse_packet_listing(listing).has_value()) << listing;
    }
    // The header alone decides whether the packets are worth listing.
    const std::string header = kListing + std::string(kListing).find("stream|");
    EXPECT_FALSE(_parse_packet_listing(header).has_value());
    EXPECT_TRUE(_parse_packet_listing(header, false).has_value());
    EXPECT_FALSE(_parse_packet_listing(changed("nb_streams=1", "nb_streams=2"), false));
}

// The uniform frames of a 44.1 kHz MP3 as FFmpeg 5.1 times them.
PacketTimeline uniform_mp3(size_t packets) {
    PacketTimeline t;
    t.time_base_num = 1;
    t.time_base_den = 14112000;
    t.start_us = 25057;
    for (size_t k = 0; k < packets; ++k) {
        t.dts.push_back(static_cast<int64_t>(k) * 368640);
    }
    return t;
}

TEST(OutputSeekFor, LandsWhereFfmpegsSeekLandsIncludingWhereItsIndexIsThinned) {
    // Expected values as observed from FFmpeg 5.1 on such a file: the single cut and the output
    // seek written byte for byte alike.
    struct Case {
        int64_t start_us, length_us, seek_us, seek_length_us;
    };
    const Case cases[] = {
        {2612000, 2500000, 2587188, 2533877},        // START in the last 4 % of a frame
        {2614000, 2500000, 2613310, 2507755},        // just after a frame boundary
        {1141237000, 2500000, 1141212494, 2533878},  // ordinary, before the index fills
        // Reading packet 43690 thins the full index, and the newest entry (43689) goes.
        {1141263000, 2500000, 1141212494, 2560000},
        {1141265000, 2500000, 1141264739, 2507755},
        {1711909000, 2500000, 1711857392, 2560000},  // the next thinning
        {3600008000, 2500000, 3599988004, 1000000},  // running past the end
    };
    const PacketTimeline t = uniform_mp3(137814);  // an hour
    for (const Case& c : cases) {
        const OutputSeek s = _output_seek_for(t, c.start_us, c.length_us);
        EXPECT_EQ(s.start_us, c.seek_us) << c.start_us;
        EXPECT_EQ(s.length_us, c.seek_length_us) << c.start_us;
    }
}

// Real MP3s of several kinds; each recipe is made once and shared with the Windows tests.
struct Mp3Kind {
    const char* name;
    std::vector<std::string> encode;  // encoder options
    int copies;                       // how often a 10 s piece is repeated (by stream copy)
};

const Mp3Kind kKinds[] = {
    {"cbr", {"-c:a", "libmp3lame", "-b:a", "128k"}, 3},
    {"vbr_xing", {"-c:a", "libmp3lame", "-q:a", "5"}, 3},
    {"vbr_no_xing", {"-c:a", "libmp3lame", "-q:a", "7", "-write_xing", "0"}, 3},
    {"mono_22k", {"-c:a", "libmp3lame", "-b:a", "32k", "-ac", "1", "-ar", "22050"}, 3},
    // Past 43690 packets, where FFmpeg's seek index is thinned.
    {"long", {"-c:a", "libmp3lame", "-b:a", "32k"}, 116},
};

void PrintTo(const Mp3Kind& kind, std::ostream* os) {
    *os << kind.name;
}

void run_ok(const std::vector<std::string>& cmd) {
    const ProcessResult r = _run_checked(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
}

std::string make_mp3(const Mp3Kind& kind, const std::string& dir) {
    const std::string path = join_path(dir, std::string(kind.name) + ".mp3");
    const std::string name = std::string("output-seek-") + kind.name + "-v1.mp3";
    if (test::take_shared_media(name, path)) {
        return path;
    }
    const std::string piece = join_path(dir, std::string(kind.name) + "-piece.mp3");
    // A tone under noise, so that a VBR encoder varies its frames.
    std::vector<std::string> cmd{test::system_ffmpeg(),
                                 "-y",
                                 "-v",
                                 "error",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=300:d=10",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "anoisesrc=d=10:a=0.2:seed=7",
                                 "-filter_complex",
                                 "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"};
    cmd.insert(cmd.end(), kind.encode.begin(), kind.encode.end());
    cmd.insert(cmd.end(), {"-id3v2_version", "0", "-fflags", "+bitexact", piece});
    run_ok(cmd);
    std::string list = "concat:";
    for (int k = 0; k < kind.copies; ++k) {
        list += (k ? "|" : "") + piece;
    }
    run_ok({test::system_ffmpeg(), "-y", "-v", "error", "-i", list, "-c", "copy", "-map_metadata",
            "-1", "-fflags", "+bitexact", path});
    test::share_media(name, path);
    return path;
}

class OutputSeekE2E : public ::testing::TestWithParam<Mp3Kind> {};

// Start texts near the frame boundary `k` (as FFmpeg times it) and elsewhere.
std::vector<ClipCut> clips_for(const PacketTimeline& t, const std::string& folder,
                               const std::string& name) {
    auto boundary_s = [&](size_t k) {
        return static_cast<double>(t.dts[k]) * t.time_base_num / t.time_base_den -
               static_cast<double>(t.start_us) / 1e6;
    };
    const double last = boundary_s(t.dts.size() - 1);
    std::vector<double> starts{0.0,
                               boundary_s(100) + 0.0005,
                               boundary_s(200) - 0.0005,
                               boundary_s(201) + 0.0012,
                               last / 2,
                               last - 30.0};
    if (name == "long") {
        // Where reading packet 43690 thins FFmpeg's full index: across packet 43689's span.
        const double a = boundary_s(43689);
        const double b = boundary_s(43690);
        for (const double s : {a - 0.001, a + 0.001, (a + b) / 2, b - 0.001, b + 0.001}) {
            starts.push_back(s);
        }
    }
    std::vector<ClipCut> clips;
    for (size_t k = 0; k < starts.size(); ++k) {
        clips.push_back(
            {join_path(folder, "c" + std::to_string(k) + ".mp3"), starts[k], starts[k] + 2.5});
    }
    clips.push_back({join_path(folder, "end.mp3"), last - 3.0, last + 5.0});  // to the end
    return clips;
}

TEST_P(OutputSeekE2E, ClipsFromTheSharedInputAreTheSingleCuts) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const Mp3Kind& kind = GetParam();
    const std::string src = make_mp3(kind, test::fresh_dir(std::string("src-") + kind.name));
    const auto timeline = read_packet_timeline(src);
    ASSERT_TRUE(timeline.has_value()) << "the shared input is not used for this file";

    const std::string out = test::fresh_dir(std::string("shared-") + kind.name);
    const auto cuts = clips_for(*timeline, out, kind.name);
    CutBatchLimits limits = CutBatchLimits::here();
    const CutRunResult r = run_ffmpeg_cuts_with(
        src, cuts, [] { return true; }, [](size_t) {}, false, limits, 2);
    ASSERT_FALSE(r.failure.has_value()) << r.failure->message;

    const std::string single = test::fresh_dir(std::string("single-") + kind.name);
    const auto references = clips_for(*timeline, single, kind.name);
    for (size_t k = 0; k < cuts.size(); ++k) {
        run_ffmpeg_cut(src, references[k].dst, references[k].start, references[k].end);
        const auto mine = read_file(cuts[k].dst);
        const auto theirs = read_file(references[k].dst);
        ASSERT_TRUE(mine && theirs) << k;
        EXPECT_FALSE(mine->empty());
        EXPECT_TRUE(*mine == *theirs) << kind.name << ": clip at " << cuts[k].start << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Mp3, OutputSeekE2E, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Mp3Kind>& p) { return p.param.name; });

// The formats not proven keep one input per clip (their batched clips are checked in
// clip_cuts_test; MP4 and M4A in output_seek_mov_test).
TEST(OutputSeekE2EOthers, FormatsNotProvenKeepOneInputPerClip) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("not-proven");
    const std::vector<test::Piece> pieces{test::tone(1.0), test::silence(0.3), test::tone(1.0)};
    for (const char* name : {"a.wav", "a.flac", "a.ogg"}) {
        const std::string path = join_path(dir, name);
        test::make_audio(path, pieces);
        EXPECT_FALSE(read_packet_timeline(path).has_value()) << name;
    }
}

}  // namespace
}  // namespace sonorive
