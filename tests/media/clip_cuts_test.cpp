// Cutting clips in batches: how batches are planned, and with the real FFmpeg that every
// batched clip is byte for byte the single cut's, in order, with stops and failures.
#include "media/clip_cuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/paths.h"
#include "common/text.h"
#include "media/media_ops.h"
#include "media/output_seek.h"
#include "media/process.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

using test::silence;
using test::tone;

// Sets the total-clip cap and the shared-input cap to the same value, so each case varies only the
// clip count, the command-line units and the open files.
CutBatchLimits limits(size_t clips, size_t units, size_t files) {
    CutBatchLimits l;
    l.max_clips = clips;
    l.max_clips_sharing_input = clips;
    l.max_command_units = units;
    l.max_open_files = files;
    return l;
}

// Clip k covers k to k+1 seconds and is named name+k+".mp3" in folder. For example, n = 3 gives
// chunk0.mp3 0–1, chunk1.mp3 1–2 and chunk2.mp3 2–3. Every clip is 1 s long, so the planner never
// drops one for being too short.
std::vector<ClipCut> one_second_clips(size_t n, const std::string& folder,
                                      const std::string& name = "chunk") {
    std::vector<ClipCut> clips;
    for (size_t k = 0; k < n; ++k) {
        clips.push_back({join_path(folder, name + std::to_string(k) + ".mp3"),
                         static_cast<double>(k), static_cast<double>(k) + 1.0});
    }
    return clips;
}

// Reduces a plan to its batch lengths so the cases can state the shape alone. For example, {{0,
// 1}, {2}} becomes {2, 1}.
std::vector<size_t> sizes(const std::vector<std::vector<size_t>>& batches) {
    std::vector<size_t> out;
    for (const auto& b : batches) {
        out.push_back(b.size());
    }
    return out;
}

// 150 clips under a cap of 64 need three batches, and they are spread as 50, 50, 50 rather than
// 64, 64, 22. Two runs split 20 clips into two batches of 10, but 5 clips stay in one batch. An
// open-file cap of 40 breaks 30 clips into three batches of 10.
TEST(PlanCutBatches, ClipCountFilesAndProcessorsShareTheClipsOutEvenly) {
    struct Case {
        const char* label;
        size_t clips;
        CutBatchLimits limits;
        size_t runs;
        std::vector<size_t> expected;
    };
    // 2^30 units and files never bind, so only the clip cap and the run count shape these plans.
    const size_t huge = 1u << 30;
    const Case cases[] = {
        {"at most 64 a batch, evenly", 150, limits(64, huge, huge), 1, {50, 50, 50}},
        {"a batch per processor", 20, limits(64, huge, huge), 2, {10, 10}},
        {"too few clips to spread", 5, limits(64, huge, huge), 2, {5}},
        {"two files a clip within the open-file limit", 30, limits(64, huge, 40), 1, {10, 10, 10}},
    };
    for (const auto& c : cases) {
        const auto batches = _plan_cut_batches("ffmpeg", "/in.mp3",
                                               one_second_clips(c.clips, "/out"), c.limits, c.runs);
        EXPECT_EQ(sizes(batches), c.expected) << c.label;
        // The batches must list the clip indices contiguously and in order (0, 1, 2, …) across all
        // batches, with none repeated or skipped.
        size_t next = 0;
        for (const auto& b : batches) {
            for (size_t k : b) {
                EXPECT_EQ(k, next++) << c.label;
            }
        }
    }
}

// A clip of 0.005 s and a clip whose end comes before its start are both left out of every batch.
// The batches that remain keep the original indices, here {0, 3}.
TEST(PlanCutBatches, ShortClipsAreInNoBatch) {
    auto clips = one_second_clips(4, "/out");
    clips[1].end = clips[1].start + 0.005;  // the single cut writes nothing for it
    clips[2].end = clips[2].start - 1.0;
    const auto batches =
        _plan_cut_batches("ffmpeg", "/in.mp3", clips, limits(64, 1u << 30, 1024), 1);
    EXPECT_EQ(batches, (std::vector<std::vector<size_t>>{{0, 3}}));
}

TEST(PlanCutBatches, TheCommandLineStaysWithinTheLimitCountedInUtf16) {
    // Chinese names take three bytes of UTF-8 a character but one unit of UTF-16, the measure
    // of the Windows limit: the batches must be as long as UTF-16 allows, no shorter.
    const std::string folder = "/输出/" + std::string(60, 'x') + " 录音";
    std::string name;
    for (int i = 0; i < 40; ++i) {
        name += "片段";
    }
    const auto clips = one_second_clips(64, folder, name);
    const std::string src = "/来源/讲座 录音.mp3";
    // 8000 units are far below the real limit, so 64 long names must split into at least three
    // batches.
    const size_t limit = 8000;
    const auto batches =
        _plan_cut_batches("C:\\ffmpeg\\ffmpeg.exe", src, clips, limits(64, limit, 1024), 1);
    ASSERT_GE(batches.size(), 3u);
    for (size_t b = 0; b < batches.size(); ++b) {
        const auto cmd = _batch_cut_command("C:\\ffmpeg\\ffmpeg.exe", src, clips, batches[b]);
        EXPECT_LE(windows_command_line_units(cmd), limit) << b;
        // Every batch but the last must be full: adding the next batch's first clip would push its
        // command past the limit.
        if (b + 1 < batches.size()) {
            auto longer = batches[b];
            longer.push_back(batches[b + 1].front());
            EXPECT_GT(windows_command_line_units(
                          _batch_cut_command("C:\\ffmpeg\\ffmpeg.exe", src, clips, longer)),
                      limit)
                << "batch " << b << " could have taken one more clip";
        }
    }
    // A clip whose command alone passes the limit still gets a batch of its own.
    const auto alone = _plan_cut_batches("ffmpeg", src, clips, limits(64, 100, 1024), 1);
    // With only 100 units, no single clip's command fits. The planner still gives each of the 64
    // clips a batch of its own instead of dropping it or looping.
    EXPECT_EQ(alone.size(), clips.size());
}

// Whether one shared read of the source pays depends on how many clips there are and where they
// sit. Over an hour, 10 or 900 clips pay, while 1 or 8 do not. Two clips in the last minutes do
// not pay, nine clips at the same late span do, and an empty list never does.
TEST(PlanCutBatches, TheSourceIsReadOncePerBatchOnlyWhereTheClipsWouldSeekThroughMoreThanAListing) {
    // Splits 0..seconds into count equal clips. For example, evenly(2, 5.0) gives 0–2.5 and 2.5–5.
    auto evenly = [](int count, double seconds) {
        std::vector<ClipCut> clips;
        for (int k = 0; k < count; ++k) {
            clips.push_back({"/o/c.mp3", seconds * k / count, seconds * (k + 1) / count});
        }
        return clips;
    };
    struct Case {
        const char* what;
        std::vector<ClipCut> clips;
        bool pays;
    };
    const std::vector<Case> cases{
        {"an hour in 900 clips", evenly(900, 3600.0), true},
        {"an hour in 10 clips", evenly(10, 3600.0), true},
        {"an hour as one clip", evenly(1, 3600.0), false},
        {"an hour in 8 clips", evenly(8, 3600.0), false},
        {"five seconds in 2 clips", evenly(2, 5.0), false},
        {"the last minutes of an hour",
         {{"/o/a.mp3", 3400, 3500}, {"/o/b.mp3", 3500, 3600}},
         false},
        {"many clips near the end", std::vector<ClipCut>(9, ClipCut{"/o/a.mp3", 3500, 3600}), true},
        {"no clips", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_shared_read_pays(c.clips), c.pays) << c.what;
    }
}

// Only clips 0 and 2 are listed, so b (0.004 s) is absent. Each listed clip gets its own -ss
// before its own -i, and its output maps the input by position in the batch (0, then 1). Times
// print with three decimals. For example, a starts at 1.23456, giving "1.235", and lasts 2.5 −
// 1.23456 = 1.26544, giving "1.265".
TEST(BatchCutCommand, OneInputAndOneOutputPerClip) {
    const std::vector<ClipCut> clips{
        {"/o/a.mp3", 1.23456, 2.5}, {"/o/b.mp3", 0.0, 0.004}, {"/o/c.mp3", 3.0, 4.0}};
    const std::string in = ff_file_arg("/in.mp3");
    // clang-format off
    const std::vector<std::string> expected{
        "ff", "-y", "-hide_banner", "-nostats", "-loglevel", "error",
        // the inputs: each clip's start, then the source
        "-ss", "1.235", "-i", in,
        "-ss", "3.000", "-i", in,
        // the outputs: each maps its own input, with the clip's length
        "-map", "0", "-map_chapters", "0", "-t", "1.265", "-c", "copy",
        "-avoid_negative_ts", "1", "-reset_timestamps", "1", ff_file_arg("/o/a.mp3"),
        "-map", "1", "-map_chapters", "1", "-t", "1.000", "-c", "copy",
        "-avoid_negative_ts", "1", "-reset_timestamps", "1", ff_file_arg("/o/c.mp3")};
    // clang-format on
    EXPECT_EQ(_batch_cut_command("ff", "/in.mp3", clips, {0, 2}), expected);
}

TEST(BatchCutCommand, FromTheSharedInputExceptClipsThatNeedTheirOwn) {
    // Packets of 1 s, on pages of two; the page at 2 s cannot give its clip from the shared read.
    PacketTimeline t;
    t.time_base_num = 1;
    t.time_base_den = 1000;
    t.rule = SeekRule::VorbisPageSearch;
    // With a time base of 1/1000, these dts values put the packets at 0, 1, 2, 3, 4 and 5 s.
    t.dts = {0, 1000, 2000, 3000, 4000, 5000};
    // Equal positions pair the packets into pages starting at 0, 2 and 4 s.
    t.pos = {10, 10, 20, 20, 30, 30};
    t.landable_end = 6;
    // Packet 2 (the page at 2 s) is marked unsettled. Clip b starts inside that page, so it reads
    // through an input of its own, with -ss 2.200, -t 0.800 and its own -map_chapters.
    t.unsettled = {2};
    // The shared input starts at the earliest start, 1.5. Its outputs give offsets relative to
    // that, in six decimals. Clip a lands on the 0 s page, giving 0 − 1.5 = −1.5, and it lasts to
    // 3 s, giving 3.0. Clip c lands on the 4 s page, giving 4 − 1.5 = 2.5, and it lasts to 5 s,
    // giving 1.0.
    const std::vector<ClipCut> clips{
        {"/o/a.ogg", 1.5, 2.5}, {"/o/b.ogg", 2.2, 3.0}, {"/o/c.ogg", 4.5, 5.0}};
    const std::string in = ff_file_arg("/in.ogg");
    // clang-format off
    const std::vector<std::string> expected{
        "ff", "-y", "-hide_banner", "-nostats", "-loglevel", "error",
        // the shared input, from the earliest start, then the own input of the clip at 2.2 s
        "-ss", "1.500000", "-i", in,
        "-ss", "2.200", "-i", in,
        // a: lands on the page at 0 s, 1.5 s before the shared input's start, and ends at 3 s
        "-map", "0", "-ss", "-1.500000", "-t", "3.000000", "-c", "copy",
        "-avoid_negative_ts", "1", "-reset_timestamps", "1", ff_file_arg("/o/a.ogg"),
        "-map", "1", "-map_chapters", "1", "-t", "0.800", "-c", "copy",
        "-avoid_negative_ts", "1", "-reset_timestamps", "1", ff_file_arg("/o/b.ogg"),
        // c: lands on the page at 4 s and ends at 5 s
        "-map", "0", "-ss", "2.500000", "-t", "1.000000", "-c", "copy",
        "-avoid_negative_ts", "1", "-reset_timestamps", "1", ff_file_arg("/o/c.ogg")};
    // clang-format on
    EXPECT_EQ(_batch_cut_command("ff", "/in.ogg", clips, {0, 1, 2}, &t), expected);
}

// Real media: the same clips cut in batches and one run each.
class ClipCutsE2E : public ::testing::TestWithParam<std::string> {
  protected:
    // One folder serves the whole suite. SetUp reuses a source once it exists, so each format is
    // generated only once.
    static void SetUpTestSuite() { dir_ = test::fresh_dir("clip-cuts"); }
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        const std::string name = GetParam();
        // Formats that the local FFmpeg cannot handle, judged by extension, are skipped with its
        // reason rather than failed.
        if (const auto why = test::ffmpeg_cannot_handle(name.substr(name.rfind('.')))) {
            GTEST_SKIP() << *why;
        }
        src_ = join_path(dir_, name);
        // The source is about 3.9 s long (1.1 + 0.4 + 0.9 + 0.3 + 1.2). Names starting with
        // "video" get a video file, and "mono" names get one channel instead of two.
        if (!path_exists(src_)) {
            const std::vector<test::Piece> pieces{tone(1.1), silence(0.4), tone(0.9, -6.0, 330),
                                                  silence(0.3), tone(1.2, 0.0, 550)};
            if (name.find("video") == 0) {
                test::make_video(src_, pieces);
            } else {
                test::make_audio(src_, pieces, name.find("mono") == 0 ? 1 : 2);
            }
        }
    }
    // Start at 0, overlapping neighbours, one too short to cut, one running past the end.
    std::vector<ClipCut> clips(const std::string& folder) const {
        // The clips take the source's lower-cased extension, so each keeps the source format. c2
        // goes into a subfolder that does not yet exist, c3 lasts only 0.004 s, and c4 ends at 9
        // s, past the source's end.
        const std::string ext = to_lower_ascii(src_.substr(src_.rfind('.')));
        return {{join_path(folder, "c1" + ext), 0.0, 1.25},
                {join_path(folder, "sub/c2" + ext), 1.05, 2.55},
                {join_path(folder, "c3" + ext), 2.5, 2.504},
                {join_path(folder, "c4" + ext), 2.4, 9.0}};
    }
    static std::string dir_;
    std::string src_;
};
std::string ClipCutsE2E::dir_;

TEST_P(ClipCutsE2E, BatchedClipsAreTheSingleCuts) {
    // Each format gets its own output folder, so parameterised runs cannot see each other's clips.
    const std::string out = test::fresh_dir("batched-" + GetParam());
    const auto cuts = clips(out);
    std::vector<size_t> done;
    // Two batches (clips 1-2 and 4), run at once.
    const CutRunResult r = run_ffmpeg_cuts_with(
        src_, cuts, [] { return true; }, [&](size_t k) { done.push_back(k); }, false,
        limits(2, WINDOWS_COMMAND_LINE_LIMIT, 1024), 2);
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(r.failure.has_value());
    // Clip 2 writes no file, yet its index is still reported done, in order with the rest.
    EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2, 3}));

    const std::string single = test::fresh_dir("single-" + GetParam());
    const auto references = clips(single);
    // The references are cut one run each into another folder with run_ffmpeg_cut, which is the
    // behaviour every batched clip must match.
    for (size_t k = 0; k < cuts.size(); ++k) {
        run_ffmpeg_cut(src_, references[k].dst, references[k].start, references[k].end);
        const auto mine = read_file(cuts[k].dst);
        const auto theirs = read_file(references[k].dst);
        // Either both cuts produce the file or neither does. Only files present on both sides are
        // compared.
        EXPECT_EQ(mine.has_value(), theirs.has_value()) << k;
        if (mine && theirs) {
            EXPECT_FALSE(mine->empty()) << k;
            // Some muxers write random identifiers, so for those the packets are compared instead
            // of the raw bytes.
            if (test::muxer_writes_random_ids(src_.substr(src_.rfind('.')))) {
                // Two runs of the single cut differ too: same packets, same time stamps.
                EXPECT_EQ(test::packet_checksums(cuts[k].dst),
                          test::packet_checksums(references[k].dst))
                    << "clip " << k + 1 << " differs";
            } else {
                EXPECT_TRUE(*mine == *theirs) << "clip " << k + 1 << " differs";
            }
        }
    }
    EXPECT_FALSE(path_exists(cuts[2].dst));  // 0.004 s: nothing is cut
}

// Eight containers are covered: plain audio in mono and stereo, compressed audio, and three video
// containers.
INSTANTIATE_TEST_SUITE_P(Formats, ClipCutsE2E,
                         ::testing::Values("mono.wav", "stereo.mp3", "stereo.m4a", "stereo.flac",
                                           "stereo.ogg", "video.mp4", "video.mkv", "video.ts"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = p.param;
                             // GoogleTest parameter names may not contain '.', so the first dot
                             // becomes '_'. For example, "video.mkv" becomes "video_mkv".
                             n[n.find('.')] = '_';
                             return n;
                         });

class ClipCutsRunTest : public ::testing::Test {
  protected:
    // Gives the length of the scratch folder's path, so the long-name test can pad its folder to a
    // chosen total length.
    static size_t scratch_length() { return test::scratch_dir().size(); }
    static void SetUpTestSuite() {
        dir_ = test::fresh_dir("clip-cuts-run");
        // Generation is skipped when unavailable, and SetUp then skips every test. The source is
        // about 3.6 s long: tone, silence, tone, silence, tone.
        if (!test::media_generation_unavailable()) {
            src_ = join_path(dir_, "talk.mp3");
            test::make_audio(src_, {tone(1.0), silence(0.3), tone(1.0), silence(0.3), tone(1.0)});
        }
    }
    void SetUp() override { SONORIVE_SKIP_WITHOUT_TEST_MEDIA(); }
    // Four adjacent clips, at 0–0.8, 0.8–1.6, 1.6–2.4 and 2.4–3.4 s.
    static std::vector<ClipCut> four(const std::string& folder) {
        return {{join_path(folder, "a.mp3"), 0.0, 0.8},
                {join_path(folder, "b.mp3"), 0.8, 1.6},
                {join_path(folder, "c.mp3"), 1.6, 2.4},
                {join_path(folder, "d.mp3"), 2.4, 3.4}};
    }
    static std::string dir_, src_;
};
std::string ClipCutsRunTest::dir_, ClipCutsRunTest::src_;

TEST_F(ClipCutsRunTest, AStopBeforeABatchKeepsTheClipsOfTheBatchesThatRan) {
    const std::string out = test::fresh_dir("stop");
    const auto cuts = four(out);
    int asked = 0;
    std::vector<size_t> done;
    // With a cap of 2, the batches are {0, 1} and {2, 3}. The go-on callback answers yes only on
    // its first call, so the second batch never starts.
    const CutRunResult r = run_ffmpeg_cuts_with(
        src_, cuts, [&] { return ++asked == 1; }, [&](size_t k) { done.push_back(k); }, false,
        limits(2, WINDOWS_COMMAND_LINE_LIMIT, 1024), 1);
    EXPECT_TRUE(r.stopped);
    // The callback is asked once before each batch and not again after the stop.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(done, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(path_exists(cuts[1].dst));
    EXPECT_FALSE(path_exists(cuts[2].dst));
    EXPECT_FALSE(path_exists(cuts[3].dst));
}

// The only batch, holding all four clips, fails. The clips before the blocked one are written
// singly and reported. The failure names clip 2 with the same message a single checked cut gives,
// and clip 3 is never written.
TEST_F(ClipCutsRunTest, AFailingBatchIsCutClipByClipToNameTheClip) {
    // A folder stands where the third clip should go: the batch fails, the clips before it are
    // written one by one, and the third is named with FFmpeg's own last word.
    const std::string out = test::fresh_dir("blocked");
    const auto cuts = four(out);
    std::filesystem::create_directories(to_path(cuts[2].dst));
    std::vector<size_t> done;
    const CutRunResult r = run_ffmpeg_cuts_with(
        src_, cuts, [] { return true; }, [&](size_t k) { done.push_back(k); }, false,
        limits(64, WINDOWS_COMMAND_LINE_LIMIT, 1024), 1);
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->clip, 2u);
    EXPECT_FALSE(r.failure->message.empty());
    EXPECT_EQ(r.failure->message, cut_clip_checked(src_, cuts[2]).value_or(""));
    EXPECT_EQ(done, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(path_exists(cuts[1].dst));
    EXPECT_FALSE(path_exists(cuts[3].dst));
}

// A source with no extension and clip names with no extension leave FFmpeg no output format to
// pick. Both the batched run and the one-run-per-clip run must fail on clip 0, with a message
// naming the clip and with nothing reported done.
TEST_F(ClipCutsRunTest, ASourceWithoutExtensionGivesClipsNoFormatCanBeChosenFor) {
    const std::string bare = join_path(dir_, "talk");
    std::filesystem::copy_file(to_path(src_), to_path(bare),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string out = test::fresh_dir("bare");
    const std::vector<ClipCut> cuts{{join_path(out, "chunk_00001"), 0.0, 1.0},
                                    {join_path(out, "chunk_00002"), 1.0, 2.0}};
    for (bool one_per_run : {false, true}) {
        std::vector<size_t> done;
        const CutRunResult r = run_ffmpeg_cuts(
            bare, cuts, [] { return true; }, [&](size_t k) { done.push_back(k); }, one_per_run);
        ASSERT_TRUE(r.failure.has_value()) << one_per_run;
        EXPECT_EQ(r.failure->clip, 0u);
        EXPECT_NE(r.failure->message.find("chunk_00001"), std::string::npos) << r.failure->message;
        EXPECT_TRUE(done.empty());
    }
}

TEST_F(ClipCutsRunTest, OneRunPerClipWritesTheSameClipsInOrder) {
    const std::string a = test::fresh_dir("per-clip");
    const std::string b = test::fresh_dir("per-batch");
    std::vector<size_t> done;
    const CutRunResult r = run_ffmpeg_cuts(
        src_, four(a), [] { return true; }, [&](size_t k) { done.push_back(k); }, true);
    EXPECT_FALSE(r.failure || r.stopped);
    EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2, 3}));
    // The batched run's result is not checked here. Its clips only serve as the bytes that the
    // per-clip clips must equal.
    run_ffmpeg_cuts(
        src_, four(b), [] { return true; }, [](size_t) {}, false);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(read_file(four(a)[k].dst), read_file(four(b)[k].dst)) << k;
    }
}

TEST_F(ClipCutsRunTest, ABatchWhoseCommandWouldPassTheWindowsLimitIsSplit) {
    // Long names (kept within Windows' 260 characters a path): 64 clips cannot share one
    // command line of 32767 UTF-16 units.
    const size_t pad = scratch_length() < 104 ? 104 - scratch_length() : 1;
    const std::string folder = test::fresh_dir("long-" + std::string(pad, 'n'));
    const std::string src = join_path(folder, std::string(100, 's') + ".mp3");
    std::filesystem::copy_file(to_path(src_), to_path(src),
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<ClipCut> cuts;
    std::vector<size_t> all;
    for (size_t k = 0; k < 64; ++k) {
        // Clips start every 0.05 s and last 0.5 s, so they overlap heavily. Numbering from k + 10
        // keeps every name at two digits, so all 64 names have the same length.
        const double at = 0.05 * static_cast<double>(k);
        cuts.push_back({join_path(folder, std::string(135, 'c') + std::to_string(k + 10) + ".mp3"),
                        at, at + 0.5});
        all.push_back(k);
    }
    const std::string ffmpeg = test::system_ffmpeg();
    // Precondition: one command for all 64 clips must exceed the Windows limit, or the split below
    // would prove nothing.
    ASSERT_GT(windows_command_line_units(_batch_cut_command(ffmpeg, src, cuts, all)),
              WINDOWS_COMMAND_LINE_LIMIT);
    // The limits come from CutBatchLimits::here(), the same ones the run below uses. The plan must
    // split the clips into exactly two batches, each within the limit.
    const auto here = CutBatchLimits::here();
    const auto batches = _plan_cut_batches(ffmpeg, src, cuts, here, 1);
    ASSERT_EQ(batches.size(), 2u);
    for (const auto& b : batches) {
        EXPECT_LE(windows_command_line_units(_batch_cut_command(ffmpeg, src, cuts, b)),
                  WINDOWS_COMMAND_LINE_LIMIT);
    }
    std::vector<size_t> done;
    const CutRunResult r = run_ffmpeg_cuts_with(
        src, cuts, [] { return true; }, [&](size_t k) { done.push_back(k); }, false, here, 1);
    EXPECT_FALSE(r.failure.has_value()) << (r.failure ? r.failure->message : "");
    EXPECT_EQ(done, all);
    // Four clips are checked against single cuts: the first, the last, and the clips on either
    // side of the batch boundary. The reference file is overwritten each time.
    for (size_t k : {size_t{0}, batches[0].back(), batches[1].front(), size_t{63}}) {
        const std::string reference = join_path(folder, "reference.mp3");
        run_ffmpeg_cut(src, reference, cuts[k].start, cuts[k].end);
        EXPECT_EQ(read_file(cuts[k].dst), read_file(reference)) << k;
    }
}

}  // namespace
}  // namespace sonorive
