// One read of an MP4 or M4A per batch: which files qualify, and, with the real FFmpeg, that every
// clip cut from the shared input is byte for byte the single cut's.
#include "media/output_seek_mov.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "media/clip_cuts.h"
#include "media/media_ops.h"
#include "media/output_seek.h"
#include "media/process.h"
#include "media/timeline_prefetch.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

const char* const kHeader =
    "stream|codec_name=h264|codec_type=video|time_base=1/12800|start_time=0.000000\n"
    "stream|codec_name=aac|codec_type=audio|sample_rate=44100|time_base=1/44100|"
    "start_time=0.000000\n"
    "format|format_name=mov,mp4,m4a,3gp,3g2,mj2|nb_streams=2|start_time=0.000000\n";

// B-frames (the first decoding time before zero) and the AAC encoder's priming packet.
const char* const kPackets =
    "0,0,-1024,K_\n"
    "0,1536,-512,__\n"
    "1,-1024,-1024,KD,\n\n"
    "0,512,0,__\n"
    "1,0,0,K_\n"
    "1,1024,1024,K_\n"
    "0,1024,512,K_\n";

std::string changed(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(MovListing, OnlyProvenLayoutsGiveATimeline) {
    const auto t = _parse_mov_listing(kHeader, kPackets);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->streams.size(), 2u);
    EXPECT_EQ(t->seek_stream, 0u);
    EXPECT_EQ(t->streams[0].search_shift, 1024);  // the seek adds the video's shift back
    EXPECT_EQ(t->streams[0].dts, (std::vector<int64_t>{-1024, -512, 0, 512}));
    EXPECT_EQ(t->streams[0].key, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(t->streams[1].discarded, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(t->streams[1].search_shift, 0);
    EXPECT_EQ(t->read_grain_us, 10000);  // 10 ms: whole ticks of 1/12800 and 1/44100 s
    EXPECT_EQ(t->tick_gcd, 100);

    struct Refused {
        const char* why;
        std::string header, packets;
    };
    const std::string h = kHeader;
    const std::string p = kPackets;
    const Refused refused[] = {
        {"HEVC", changed(h, "h264", "hevc"), p},
        {"MP3 in MP4", changed(h, "codec_name=aac", "codec_name=mp3"), p},
        {"a stream starting late (an empty edit)",
         changed(h, "1/12800|start_time=0.000000", "1/12800|start_time=0.080000"), p},
        {"a video time base the muxer would multiply", changed(h, "1/12800", "1/600"), p},
        {"an audio time base that is not its rate",
         changed(h, "time_base=1/44100", "time_base=1/1000"), p},
        {"chapters", h + "chapter|id=0\n", p},
        {"another demuxer", changed(h, "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm"), p},
        {"a second audio stream",
         changed(h, "format|",
                 std::string(h.substr(h.find("stream|codec_name=aac"),
                                      h.find("format|") - h.find("stream|codec_name=aac"))) +
                     "format|"),
         p},
        {"a video frame left out", h, changed(p, "0,1536,-512,__", "0,1536,-512,_D")},
        {"the video not starting with a key frame", h, changed(p, "0,0,-1024,K_", "0,0,-1024,__")},
        {"video presented from before zero", h, changed(p, "0,0,-1024", "0,-512,-1024")},
        {"audio left out after its start", h, changed(p, "1,1024,1024,K_", "1,1024,1024,KD")},
        {"audio starting after zero (priming cut inside a packet)", h,
         changed(changed(p, "1,0,0,K_", "1,-64,-64,K_"), "1,-1024,-1024", "1,-1088,-1088")},
        {"times that do not increase", h, changed(p, "0,1024,512,K_", "0,1024,0,K_")},
        {"an untimed packet", h, changed(p, "1,1024,1024", "1,N/A,N/A")},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(_parse_mov_listing(r.header, r.packets).has_value()) << r.why;
    }
    // The header alone decides whether the packets are worth listing.
    EXPECT_TRUE(_parse_mov_listing(h, "").has_value());
    EXPECT_FALSE(_parse_mov_listing(changed(h, "h264", "hevc"), "").has_value());
}

TEST(MovListing, OnlyMp4AndM4aNamesQualify) {
    EXPECT_TRUE(_mov_family_name("/a/讲座 录音.MP4"));
    EXPECT_TRUE(_mov_family_name("talk.m4a"));
    EXPECT_FALSE(_mov_family_name("talk.mov"));  // the mov muxer writes otherwise
    EXPECT_FALSE(_mov_family_name("talk.m4v"));
    EXPECT_FALSE(_mov_family_name("/a.mp4/talk"));
}

// Real files of several kinds, each made once and shared with the Windows tests.
struct MovKind {
    const char* name;
    const char* ext;
    std::vector<std::string> encode;  // options after the inputs (video first, then audio)
    bool video;
    bool shared;  // whether a batch reads it once
};

const std::vector<std::string> kAudio44{"-c:a", "aac", "-b:a", "96k", "-ar", "44100"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const MovKind kKinds[] = {
    {"m4a_44k", ".m4a", kAudio44, false, true},
    {"m4a_48k_mono",
     ".m4a",
     {"-c:a", "aac", "-b:a", "64k", "-ar", "48000", "-ac", "1"},
     false,
     true},
    // Without an edit list the priming packet is not left out.
    {"m4a_no_edit_list", ".m4a", with(kAudio44, {"-use_editlist", "0"}), false, true},
    {"mp4_no_b_frames", ".mp4",
     with({"-c:v", "libx264", "-preset", "ultrafast", "-g", "12"}, kAudio44), true, true},
    {"mp4_b_frames", ".mp4", with({"-c:v", "libx264", "-g", "50"}, kAudio44), true, true},
    // The index before the media, as players prefer.
    {"mp4_faststart", ".mp4",
     with({"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-movflags", "+faststart"},
          kAudio44),
     true, true},
    // x264's own key-frame interval (250 frames, 10 s).
    {"mp4_b_frames_long_gop", ".mp4", with({"-c:v", "libx264", "-preset", "fast"}, kAudio44), true,
     true},
    {"mp4_ntsc_48k",
     ".mp4",
     {"-r", "30000/1001", "-c:v", "libx264", "-g", "30", "-c:a", "aac", "-b:a", "96k", "-ar",
      "48000"},
     true,
     true},
    // 24 fps (1/12288 s) against 44.1 kHz: no offset is whole in both, so one input per clip.
    {"mp4_24fps_44k", ".mp4", with({"-r", "24", "-c:v", "libx264", "-g", "24"}, kAudio44), true,
     false},
};

void PrintTo(const MovKind& kind, std::ostream* os) {
    *os << kind.name;
}

constexpr double kSeconds = 40.0;

void run_ok(const std::vector<std::string>& cmd) {
    const ProcessResult r = _run_checked(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
}

std::string make_mov(const MovKind& kind, const std::string& dir) {
    const std::string path = join_path(dir, std::string(kind.name) + kind.ext);
    const std::string name = std::string("output-seek-mov-") + kind.name + "-v1" + kind.ext;
    // Each kind is made once a run.
    static std::map<std::string, std::string> made;
    if (const auto it = made.find(kind.name); it != made.end() && path_exists(it->second)) {
        std::filesystem::copy_file(to_path(it->second), to_path(path),
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    made[kind.name] = path;
    if (test::take_shared_media(name, path)) {
        return path;
    }
    const std::string d = format_fixed(kSeconds, 1);
    std::vector<std::string> cmd{test::system_ffmpeg(), "-y", "-v", "error"};
    if (kind.video) {
        cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=" + d});
    }
    // A tone under noise, as speech-like as needs be for AAC's packets to vary.
    cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "sine=f=300:d=" + d, "-f", "lavfi", "-i",
                           "anoisesrc=d=" + d + ":a=0.2:seed=7", "-filter_complex",
                           std::string("[") + (kind.video ? "1][2" : "0][1") +
                               "]amix=inputs=2,aformat=channel_layouts=stereo[a]",
                           "-map", "[a]"});
    if (kind.video) {
        cmd.insert(cmd.end(), {"-map", "0:v", "-pix_fmt", "yuv420p"});
    }
    cmd.insert(cmd.end(), kind.encode.begin(), kind.encode.end());
    cmd.insert(cmd.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", path});
    run_ok(cmd);
    test::share_media(name, path);
    return path;
}

double seconds_of(const MovStream& s, int64_t t) {
    return static_cast<double>(t) / static_cast<double>(s.time_base_den);
}

// The clip positions: the first clip; one in the first key-frame interval; starts just after and
// just before an audio packet's boundary and a key frame's time (where the seek lands on another
// packet); the middle; the last quarter; and a clip running to the file's end.
std::vector<ClipCut> clips_for(const MovTimeline& t, const std::string& folder,
                               const std::string& ext) {
    const MovStream& audio = t.streams[t.seek_stream == 0 && t.streams.size() > 1 ? 1 : 0];
    const MovStream& lead = t.streams[t.seek_stream];
    auto audio_boundary = [&](size_t k) { return seconds_of(audio, audio.dts[k]); };
    std::vector<double> keys;
    for (size_t k = 0; k < lead.dts.size(); ++k) {
        if (lead.key[k]) {
            keys.push_back(seconds_of(lead, lead.dts[k] + lead.search_shift));
        }
    }
    const double key = keys.size() > 2 ? keys[2] : keys.back();
    const double last = audio_boundary(audio.dts.size() - 1);
    const std::vector<std::pair<double, double>> spans{
        {0.0, 2.5},
        // Inside the first key-frame interval, where a video frame and an audio packet start
        // together: 0.345 s is whole in 1/12800 s but half a tick in 1/44100 s.
        {0.345, 1.0},
        {audio_boundary(300) + 0.0012, 0.3},
        {audio_boundary(400) - 0.0008, 2.5},
        {key + 0.0012, 2.5},
        {key - 0.0008, 12.0},
        {last / 2, 2.5},
        {last * 0.8, 2.5},
        {last - 3.0, 8.0},  // to the end
    };
    std::vector<ClipCut> clips;
    for (size_t k = 0; k < spans.size(); ++k) {
        clips.push_back({join_path(folder, "c" + std::to_string(k) + ext), spans[k].first,
                         spans[k].first + spans[k].second});
    }
    return clips;
}

class MovOutputSeekE2E : public ::testing::TestWithParam<MovKind> {};

TEST_P(MovOutputSeekE2E, ClipsFromTheSharedInputAreTheSingleCuts) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const MovKind& kind = GetParam();
    const std::string src = make_mov(kind, test::fresh_dir(std::string("src-") + kind.name));
    const auto timeline = read_packet_timeline(src);
    ASSERT_TRUE(timeline && timeline->mov) << "the file is not read as a proven layout";

    const std::string out = test::fresh_dir(std::string("shared-") + kind.name);
    const auto cuts = clips_for(*timeline->mov, out, kind.ext);
    // The clips make one batch, reading from the earliest clip's start.
    size_t seekable = 0;
    for (const ClipCut& c : cuts) {
        const auto times = _cut_start_and_length(c.start, c.end);
        ASSERT_TRUE(times.has_value());
        seekable += _mov_output_seek_for(*timeline->mov, _microseconds_of(times->first).value(),
                                         _microseconds_of(times->second).value(),
                                         _mov_read_from(*timeline->mov, 0))
                        .has_value();
    }
    if (kind.shared) {
        EXPECT_EQ(seekable, cuts.size()) << "every clip is cut from the shared input";
    } else {
        EXPECT_LT(seekable, cuts.size()) << "the file should keep one input per clip";
    }

    const CutRunResult r = run_ffmpeg_cuts_with(
        src, cuts, [] { return true; }, [](size_t) {}, false, CutBatchLimits::here(), 2);
    ASSERT_FALSE(r.failure.has_value()) << r.failure->message;
    const std::string single = test::fresh_dir(std::string("single-") + kind.name);
    const auto references = clips_for(*timeline->mov, single, kind.ext);
    for (size_t k = 0; k < cuts.size(); ++k) {
        run_ffmpeg_cut(src, references[k].dst, references[k].start, references[k].end);
        const auto mine = read_file(cuts[k].dst);
        const auto theirs = read_file(references[k].dst);
        ASSERT_TRUE(mine && theirs) << k;
        EXPECT_FALSE(mine->empty());
        EXPECT_TRUE(*mine == *theirs)
            << kind.name << ": clip " << k << " at " << cuts[k].start << " differs";
        // The Windows build's clips are the Linux build's too: Linux shares its single cuts.
        const std::string name =
            std::string("output-seek-mov-") + kind.name + "-v1-clip" + std::to_string(k) + kind.ext;
        const std::string linux_clip = references[k].dst + ".linux";
        if (test::take_shared_media(name, linux_clip)) {
            EXPECT_TRUE(read_file(linux_clip) == mine)
                << kind.name << ": clip " << k << " differs from the Linux build's";
        } else {
            test::share_media(name, references[k].dst);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mov, MovOutputSeekE2E, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<MovKind>& p) { return p.param.name; });

TEST(TimelinePrefetchE2E, TheCuttingTakesThePrefetchedTimelineWhileThePrefetchLives) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("mov-prefetch");
    const std::string src = make_mov(kKinds[0], dir);
    const std::string moved = join_path(dir, "moved.m4a");
    {
        const TimelinePrefetch prefetch(src);
        const auto first = packet_timeline_for(src);
        ASSERT_TRUE(first && first->mov);
        // The file is gone: only the prefetch can still answer.
        replace_file(src, moved);
        const auto again = packet_timeline_for(src);
        ASSERT_TRUE(again && again->mov);
        EXPECT_EQ(again->mov->streams[0].dts, first->mov->streams[0].dts);
    }
    EXPECT_FALSE(packet_timeline_for(src).has_value());
}

// Layouts whose seeks are not proven keep one input per clip: each made from a proven file by
// stream copy.
TEST(MovOutputSeekE2ERefused, LayoutsNotProvenKeepOneInputPerClip) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("mov-refused");
    auto named = [](const std::string& name) {
        return *std::find_if(std::begin(kKinds), std::end(kKinds),
                             [&](const MovKind& k) { return k.name == name; });
    };
    const std::string mp4 = make_mov(named("mp4_b_frames"), dir);
    const std::string m4a = make_mov(named("m4a_44k"), dir);
    ASSERT_TRUE(read_packet_timeline(mp4) && read_packet_timeline(m4a));
    const std::string chapters = join_path(dir, "chapters.txt");
    write_file_atomic(chapters,
                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=5000\ntitle=one\n");
    const std::string cover = join_path(dir, "cover.png");
    struct Layout {
        const char* name;
        std::vector<std::string> make;  // FFmpeg's options, the output last
    };
    const Layout layouts[] = {
        {"fragments.mp4", {"-i", mp4, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}},
        {"chapters.mp4",
         {"-i", mp4, "-i", chapters, "-map", "0", "-map_chapters", "1", "-c", "copy"}},
        {"two_audio.mp4", {"-i", mp4, "-map", "0", "-map", "0:a", "-c", "copy"}},
        {"cover.m4a",
         {"-i", m4a, "-i", cover, "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:0",
          "attached_pic"}},
        {"late_video.mp4", {"-i", mp4, "-c", "copy", "-use_editlist", "0"}},  // B-frames: pts 1024
        {"same_as_mp4.mov", {"-i", mp4, "-c", "copy"}},
    };
    for (const Layout& l : layouts) {
        const std::string path = join_path(dir, l.name);
        const std::string shared = std::string("output-seek-mov-refused-v1-") + l.name;
        if (!test::take_shared_media(shared, path)) {
            if (!path_exists(cover)) {
                run_ok({test::system_ffmpeg(), "-y", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=red:s=32x32", "-frames:v", "1", cover});
            }
            std::vector<std::string> cmd{test::system_ffmpeg(), "-y", "-v", "error"};
            cmd.insert(cmd.end(), l.make.begin(), l.make.end());
            cmd.push_back(path);
            run_ok(cmd);
            test::share_media(shared, path);
        }
        EXPECT_FALSE(read_packet_timeline(path).has_value()) << l.name;
    }
}

}  // namespace
}  // namespace sonorive
