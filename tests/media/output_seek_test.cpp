// One read of an MP3 per batch: where FFmpeg's input seek lands, and, with the real FFmpeg, that
// every clip cut from the shared input is byte for byte the single cut's.
#include "media/output_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "media/clip_cuts.h"
#include "media/media_ops.h"
#include "media/output_seek_rules.h"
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
    "format|format_name=mp3|nb_streams=1|start_time=0.025057\n";

TEST(PacketListing, OnlyAProvenFormatWithTimedPacketsGivesATimeline) {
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
        changed("nb_streams=1", "nb_streams=2"),                            // a cover picture, say
        changed("codec_name=mp3", "codec_name=aac"),                        // not proven
        changed("format_name=mp3", "format_name=mov,mp4,m4a,3gp,3g2,mj2"),  // seeks by its index
        changed("format_name=mp3", "format_name=wav"),                      // MP3 in WAV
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

    // Each proven pair of container and codec has its rule; a proven codec in another container
    // has none (FLAC in Ogg, say).
    struct Pair {
        const char* format;
        const char* codec;
        std::optional<SeekRule> rule;
    };
    const Pair pairs[] = {
        {"mp3", "mp3", SeekRule::GenericIndex},
        {"flac", "flac", SeekRule::FrameSearch},
        {"ogg", "opus", SeekRule::PageSearch},
        {"ogg", "vorbis", SeekRule::VorbisPageSearch},
        {"ogg", "flac", {}},
        {"matroska,webm", "opus", {}},
    };
    for (const Pair& p : pairs) {
        const std::string listing =
            std::string("packet|dts=0|pos=40\npacket|dts=960|pos=40\n") +
            "stream|codec_name=" + p.codec +
            "|codec_type=audio|time_base=1/48000\nformat|format_name=" + p.format +
            "|nb_streams=1|start_time=0.000000\n";
        const auto parsed = _parse_packet_listing(listing);
        EXPECT_EQ(parsed ? std::optional(parsed->rule) : std::nullopt, p.rule)
            << p.format << " " << p.codec;
    }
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

// What the FLAC and Ogg rules need from the file itself, shown on small stand-in files.
TEST(SeekRuleChecks, FlacAndOggTimelinesQualifyOnlyWhereTheRuleHolds) {
    const std::string dir = test::fresh_dir("rule-checks");
    auto file_with = [&](const std::string& name, const std::string& bytes) {
        const std::string path = join_path(dir, name);
        std::ofstream(to_path(path), std::ios::binary) << std::string(8, 'x') << bytes;
        return path;
    };
    PacketTimeline flac;
    flac.time_base_num = 1;
    flac.time_base_den = 44100;
    flac.rule = SeekRule::FrameSearch;
    flac.dts = {0, 4608, 9216, 13824};
    flac.pos = {8, 100, 200, 300};
    struct FlacCase {
        const char* label;
        std::string head;  // the first frame's header
        std::vector<int64_t> dts;
        bool qualifies;
    };
    const FlacCase flac_cases[] = {
        {"fixed block size, frame 0", std::string("\xFF\xF8\x69\x08\x00", 5), flac.dts, true},
        {"variable block size", std::string("\xFF\xF9\x69\x08\x00", 5), flac.dts, false},
        {"counted from frame 1", std::string("\xFF\xF8\x69\x08\x01", 5), flac.dts, false},
        {"frames of two sizes",
         std::string("\xFF\xF8\x69\x08\x00", 5),
         {0, 4608, 9216, 9300},
         false},
        {"no frame header", "RIFF?", flac.dts, false},
    };
    for (const FlacCase& c : flac_cases) {
        PacketTimeline t = flac;
        t.dts = c.dts;
        EXPECT_EQ(_frame_search_qualifies(file_with("a.flac", c.head), t), c.qualifies) << c.label;
        if (c.qualifies) {
            EXPECT_EQ(t.landable_end, 3u) << "the final frame is never landed on";
        }
    }

    PacketTimeline ogg;
    ogg.time_base_num = 1;
    ogg.time_base_den = 48000;
    ogg.rule = SeekRule::PageSearch;
    ogg.dts = {-312, 648, 1608, 2568, 3528};
    ogg.pos = {8, 8, 8, 8, 8};
    ogg.duration = {960, 960, 960, 960, 960};
    struct OggCase {
        const char* label;
        std::string last_page;  // the page where the last packets start
        std::vector<int64_t> pos;
        std::vector<int64_t> dts;
        std::optional<size_t> landable_end;
    };
    const OggCase ogg_cases[] = {
        {"a final page", std::string("OggS\0\x04", 6), {8, 8, 8, 90, 90}, ogg.dts, 3},
        {"a final page that runs on", std::string("OggS\0\x05", 6), {8, 8, 8, 90, 90}, ogg.dts, 3},
        {"more pages follow", std::string("OggS\0\x00", 6), {8, 8, 8, 90, 90}, ogg.dts, 5},
        {"a single page", std::string("OggS\0\x04", 6), ogg.pos, ogg.dts, {}},
        {"packets out of page order",
         std::string("OggS\0\x04", 6),
         {8, 90, 8, 90, 90},
         ogg.dts,
         {}},
        {"a jump of 10 s",
         std::string("OggS\0\x04", 6),
         {8, 8, 8, 90, 90},
         {-312, 648, 1608, 481608, 482568},
         {}},
        {"no page there", "RIFF??", {8, 8, 8, 90, 90}, ogg.dts, {}},
    };
    for (const OggCase& c : ogg_cases) {
        PacketTimeline t = ogg;
        t.pos = c.pos;
        t.dts = c.dts;
        // The last packets' page sits where their position says.
        const std::string path = file_with("a.opus", std::string(82, 'p') + c.last_page);
        const bool qualifies = _page_search_qualifies(path, t);
        EXPECT_EQ(qualifies ? std::optional(t.landable_end) : std::nullopt, c.landable_end)
            << c.label;
    }

    // Vorbis: blocks of 256 and 2048 samples, so 576 where a short and a long block meet. Pages
    // open at 100 (the first), 200 and 300; the one at 300 with the rest of a packet from before.
    const std::string id_page = std::string("OggS") + std::string(22, '\0') + '\x01' + '\x1e' +
                                "\x01vorbis" + std::string(21, '\0') + '\xB8' + '\x01';
    PacketTimeline vorbis;
    vorbis.time_base_num = 1;
    vorbis.time_base_den = 44100;
    vorbis.rule = SeekRule::VorbisPageSearch;
    vorbis.landable_end = 5;
    const std::vector<int64_t> two_on_200{100, 200, 200, 300, 300};
    const std::vector<int64_t> one_on_200{100, 200, 300, 300, 300};
    struct VorbisCase {
        const char* label;
        std::vector<int64_t> pos, dts, duration;
        std::optional<std::vector<size_t>> unsettled;
    };
    const VorbisCase vorbis_cases[] = {
        {"long blocks only",
         two_on_200,
         {0, 1024, 2048, 3072, 4096},
         {1024, 1024, 1024, 1024, 1024},
         std::vector<size_t>{}},
        {"a long block after a short one, as the long block after it says",
         two_on_200,
         {0, 128, 704, 1728, 2752},
         {128, 576, 1024, 1024, 1024},
         std::vector<size_t>{}},
        {"a short block after a long one, as the long block after it says",
         two_on_200,
         {0, 1024, 1600, 2176, 3200},
         {1024, 576, 576, 1024, 1024},
         std::vector<size_t>{1}},
        {"a short block after a long one, as the short block after it says",
         two_on_200,
         {0, 1024, 1600, 1728, 1856},
         {1024, 576, 128, 128, 128},
         std::vector<size_t>{1}},
        // Timed without the long block before it, the next short block starts 448 samples late.
        {"a long block after a short one, with a short block after it",
         two_on_200,
         {0, 128, 1152, 1280, 1408},
         {128, 576, 128, 128, 128},
         std::vector<size_t>{}},
        {"where they meet, alone on its page",
         one_on_200,
         {0, 1024, 1600, 2176, 3200},
         {1024, 576, 576, 1024, 1024},
         std::vector<size_t>{1}},
        {"where they meet on a page that opens with the rest of a packet",
         two_on_200,
         {0, 1024, 2048, 3072, 3648},
         {1024, 1024, 1024, 576, 128},
         std::vector<size_t>{}},
        {"granule positions that do not match the durations",
         two_on_200,
         {0, 1024, 2048, 3072, 4124},
         {1024, 1024, 1024, 1024, 1024},
         {}},
    };
    for (const VorbisCase& c : vorbis_cases) {
        PacketTimeline t = vorbis;
        t.pos = c.pos;
        t.dts = c.dts;
        t.duration = c.duration;
        std::string bytes = id_page;
        bytes.resize(500, 'v');
        for (const size_t at : {size_t{100}, size_t{200}, size_t{300}}) {
            bytes.replace(at, 6, std::string("OggS\0", 5) + (at == 300 ? '\x01' : '\0'));
        }
        const std::string path = join_path(dir, "a.ogg");
        std::ofstream(to_path(path), std::ios::binary | std::ios::trunc) << bytes;
        const bool qualifies = _vorbis_pages_qualify(path, t);
        EXPECT_EQ(qualifies ? std::optional(t.unsettled) : std::nullopt, c.unsettled) << c.label;
    }
}

// Where FFmpeg 5.1 lands, observed as byte-identical cuts: FLAC on the frame at or before the
// target, never the final one; Opus on the first packet that starts on the last page at or
// before the target, never on the final page.
TEST(LandingPacket, FlacFramesAndOggPages) {
    PacketTimeline flac;
    flac.rule = SeekRule::FrameSearch;
    flac.dts = {0, 4608, 9216, 13824};
    flac.landable_end = 3;
    const std::pair<int64_t, size_t> flac_cases[] = {{0, 0},    {4607, 0},  {4608, 1},
                                                     {9217, 2}, {13824, 2}, {99999, 2}};
    for (const auto& [target, packet] : flac_cases) {
        EXPECT_EQ(_landing_packet(flac, target), packet) << target;
    }
    PacketTimeline ogg;
    ogg.rule = SeekRule::PageSearch;
    ogg.dts = {-312, 648, 1608, 2568, 3528, 4488};
    ogg.pos = {40, 40, 40, 900, 900, 1500};
    ogg.landable_end = 5;
    const std::pair<int64_t, size_t> ogg_cases[] = {{0, 0},    {2567, 0}, {2568, 3},
                                                    {4000, 3}, {4488, 3}, {99999, 3}};
    for (const auto& [target, packet] : ogg_cases) {
        EXPECT_EQ(_landing_packet(ogg, target), packet) << target;
    }
}

// Real files of several kinds; each recipe is made once and shared with the Windows tests.
struct Kind {
    const char* name;
    const char* ext;
    std::vector<std::string> encode;  // encoder options
    double seconds;                   // of the tone under noise
    int copies = 1;                   // MP3: how often the piece is repeated (by stream copy)
    bool seek_table = false;          // FLAC: with a seek table, as most FLAC encoders write
    const char* filter = "";          // after the mix of tone and noise
};

const Kind kKinds[] = {
    {"cbr", ".mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 10, 3},
    {"vbr_xing", ".mp3", {"-c:a", "libmp3lame", "-q:a", "5"}, 10, 3},
    {"vbr_no_xing", ".mp3", {"-c:a", "libmp3lame", "-q:a", "7", "-write_xing", "0"}, 10, 3},
    {"mono_22k", ".mp3", {"-c:a", "libmp3lame", "-b:a", "32k", "-ac", "1", "-ar", "22050"}, 10, 3},
    // Past 43690 packets, where FFmpeg's seek index is thinned.
    {"long", ".mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, 10, 116},
    {"flac", ".flac", {"-c:a", "flac", "-ac", "1", "-ar", "22050"}, 12},
    {"flac_seek_table", ".flac", {"-c:a", "flac", "-ac", "1", "-ar", "16000"}, 12, 1, true},
    {"opus", ".ogg", {"-c:a", "libopus", "-b:a", "48k"}, 12},
    // Packets of 1276 bytes: a page is full before its second is over, so packets run on
    // across pages.
    {"opus_across_pages", ".ogg", {"-c:a", "libopus", "-b:a", "510k"}, 5},
    {"vorbis", ".ogg", {"-c:a", "libvorbis", "-q:a", "3"}, 12},
    // Bursts: each onset makes the encoder switch to short blocks. Pages of 20 ms put many
    // packets first on their page, among them short blocks after long ones.
    {"vorbis_bursts",
     ".ogg",
     {"-c:a", "libvorbis", "-q:a", "3", "-page_duration", "20000"},
     8,
     1,
     false,
     ",volume='if(lt(mod(t,0.5),0.25),1,0)':eval=frame"},
    // Full pages of large packets: most pages open with the rest of a packet.
    {"vorbis_across_pages",
     ".ogg",
     {"-c:a", "libvorbis", "-q:a", "10", "-page_duration", "5000000"},
     6},
};

void PrintTo(const Kind& kind, std::ostream* os) {
    *os << kind.name;
}

void run_ok(const std::vector<std::string>& cmd) {
    const ProcessResult r = _run_checked(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
}

// A FLAC file with a seek table put in after its stream information: a point every 20 frames.
void add_seek_table(const std::string& path) {
    const ProcessResult r =
        _run_checked({test::system_ffprobe(), "-v", "error", "-show_entries",
                      "packet=pts,duration,pos", "-of", "csv=p=0", "file:" + path});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    std::string bytes = read_file(path).value_or("");
    // "fLaC", then the stream information block (4 + 34 bytes), never the last block here.
    ASSERT_TRUE(bytes.size() > 42 && bytes.compare(0, 4, "fLaC") == 0 && (bytes[4] & 0x80) == 0);
    size_t first_frame = 4;
    while (first_frame + 4 <= bytes.size()) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[first_frame + k]); };
        const bool last = (b(0) & 0x80) != 0;
        first_frame += 4 + (size_t{b(1)} << 16 | size_t{b(2)} << 8 | b(3));
        if (last) {
            break;
        }
    }
    std::string points;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            points += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    size_t frame = 0;
    for (std::string_view line : split_lines_any(r.stdout_text)) {
        // pts,duration,pos
        const std::string l(line);
        const size_t c1 = l.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : l.find(',', c1 + 1);
        if (c2 == std::string::npos) {
            continue;
        }
        if (frame++ % 20 == 0) {
            put(std::stoull(l.substr(0, c1)), 8);
            put(std::stoull(l.substr(c2 + 1)) - first_frame, 8);
            put(std::stoull(l.substr(c1 + 1, c2 - c1 - 1)), 2);
        }
    }
    std::string block{static_cast<char>(3), static_cast<char>(points.size() >> 16),
                      static_cast<char>(points.size() >> 8), static_cast<char>(points.size())};
    bytes.insert(42, block + points);
    std::ofstream(to_path(path), std::ios::binary | std::ios::trunc) << bytes;
}

std::string make_media(const Kind& kind, const std::string& dir) {
    const std::string path = join_path(dir, std::string(kind.name) + kind.ext);
    const std::string name = std::string("output-seek-") + kind.name + "-v1" + kind.ext;
    if (test::take_shared_media(name, path)) {
        return path;
    }
    const std::string piece = join_path(dir, std::string(kind.name) + "-piece" + kind.ext);
    const std::string d = format_fixed(kind.seconds, 0);
    // A tone under noise, so that a VBR encoder varies its frames.
    std::vector<std::string> cmd{
        test::system_ffmpeg(),
        "-y",
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        "sine=f=300:d=" + d,
        "-f",
        "lavfi",
        "-i",
        "anoisesrc=d=" + d + ":a=0.2:seed=7",
        "-filter_complex",
        std::string("[0][1]amix=inputs=2,aformat=channel_layouts=stereo") + kind.filter};
    cmd.insert(cmd.end(), kind.encode.begin(), kind.encode.end());
    cmd.insert(cmd.end(), {"-map_metadata", "-1", "-fflags", "+bitexact"});
    if (std::string(kind.ext) == ".mp3") {
        cmd.insert(cmd.end(), {"-id3v2_version", "0"});
    }
    cmd.push_back(kind.copies > 1 ? piece : path);
    run_ok(cmd);
    if (kind.copies > 1) {
        std::string list = "concat:";
        for (int k = 0; k < kind.copies; ++k) {
            list += (k ? "|" : "") + piece;
        }
        run_ok({test::system_ffmpeg(), "-y", "-v", "error", "-i", list, "-c", "copy",
                "-map_metadata", "-1", "-fflags", "+bitexact", path});
    }
    if (kind.seek_table) {
        add_seek_table(path);
    }
    test::share_media(name, path);
    return path;
}

class OutputSeekE2E : public ::testing::TestWithParam<Kind> {};

// The packets a seek can land on: every one, or in Ogg the first to start on each page.
std::vector<size_t> landing_points(const PacketTimeline& t) {
    std::vector<size_t> points;
    for (size_t k = 0; k < t.landable_end; ++k) {
        if (t.rule != SeekRule::PageSearch || k == 0 || t.pos[k] != t.pos[k - 1]) {
            points.push_back(k);
        }
    }
    return points;
}

// Start texts near landing points (as FFmpeg times them) and elsewhere: the first clip, just
// after and just before a boundary, the middle, the last half minute, the final packet or page,
// and a clip running to the end.
std::vector<ClipCut> clips_for(const PacketTimeline& t, const std::string& folder,
                               const Kind& kind) {
    auto boundary_s = [&](size_t k) {
        return static_cast<double>(t.dts[k]) * t.time_base_num / t.time_base_den -
               static_cast<double>(t.start_us) / 1e6;
    };
    const std::vector<size_t> points = landing_points(t);
    const size_t a = std::min<size_t>(100, points.size() / 8);
    const size_t b = std::min<size_t>(200, points.size() / 4);
    const double last = boundary_s(t.dts.size() - 1);
    std::vector<double> starts{0.0,
                               boundary_s(points[a]) + 0.0005,
                               boundary_s(points[b]) - 0.0005,
                               boundary_s(points[b + 1]) + 0.0012,
                               last / 2,
                               std::max(last - 30.0, last / 2 + 1.0),
                               last + 0.001};
    if (t.landable_end < t.dts.size()) {
        starts.push_back(boundary_s(t.landable_end) + 0.001);  // where no seek lands
    }
    // Where a clip is cut from its own input, in the same batch.
    for (size_t k = 0; k < t.unsettled.size() && k < 3; ++k) {
        starts.push_back(boundary_s(t.unsettled[k]) + 0.001);
    }
    if (std::string(kind.name) == "long") {
        // Where reading packet 43690 thins FFmpeg's full index: across packet 43689's span.
        const double c = boundary_s(43689);
        const double d = boundary_s(43690);
        for (const double s : {c - 0.001, c + 0.001, (c + d) / 2, d - 0.001, d + 0.001}) {
            starts.push_back(s);
        }
    }
    std::vector<ClipCut> clips;
    for (size_t k = 0; k < starts.size(); ++k) {
        clips.push_back(
            {join_path(folder, "c" + std::to_string(k) + kind.ext), starts[k], starts[k] + 2.5});
    }
    clips.push_back({join_path(folder, std::string("end") + kind.ext), last - 3.0, last + 5.0});
    return clips;
}

// Whether two clips are the same: byte for byte, or where the muxer picks random identifiers,
// packet for packet.
void expect_same_clip(const std::string& mine, const std::string& theirs, const std::string& what) {
    const auto a = read_file(mine);
    const auto b = read_file(theirs);
    ASSERT_TRUE(a && b) << what;
    EXPECT_FALSE(a->empty()) << what;
    if (test::muxer_writes_random_ids(mine.substr(mine.rfind('.')))) {
        EXPECT_EQ(test::packet_checksums(mine), test::packet_checksums(theirs)) << what;
    } else {
        EXPECT_TRUE(*a == *b) << what;
    }
}

TEST_P(OutputSeekE2E, ClipsFromTheSharedInputAreTheSingleCuts) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const Kind& kind = GetParam();
    if (const auto why = test::ffmpeg_cannot_handle(kind.ext)) {
        GTEST_SKIP() << *why << ": such files are not split here";
    }
    const std::string src = make_media(kind, test::fresh_dir(std::string("src-") + kind.name));
    const auto timeline = read_packet_timeline(src);
    ASSERT_TRUE(timeline.has_value()) << "the shared input is not used for this file";

    const std::string out = test::fresh_dir(std::string("shared-") + kind.name);
    const auto cuts = clips_for(*timeline, out, kind);
    CutBatchLimits limits = CutBatchLimits::here();
    const CutRunResult r = run_ffmpeg_cuts_with(
        src, cuts, [] { return true; }, [](size_t) {}, false, limits, 2);
    ASSERT_FALSE(r.failure.has_value()) << r.failure->message;

    const std::string single = test::fresh_dir(std::string("single-") + kind.name);
    const auto references = clips_for(*timeline, single, kind);
    for (size_t k = 0; k < cuts.size(); ++k) {
        run_ffmpeg_cut(src, references[k].dst, references[k].start, references[k].end);
        const std::string what =
            std::string(kind.name) + ": clip at " + format_fixed(cuts[k].start, 4);
        expect_same_clip(cuts[k].dst, references[k].dst, what);
        // The Windows build's clips are the Linux build's too: Linux shares its single cuts.
        const std::string name =
            std::string("output-seek-") + kind.name + "-v1-clip" + std::to_string(k) + kind.ext;
        const std::string linux_clip = references[k].dst + ".linux" + kind.ext;
        if (test::take_shared_media(name, linux_clip)) {
            expect_same_clip(cuts[k].dst, linux_clip, what + " against the Linux build's");
        } else {
            test::share_media(name, references[k].dst);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputSeekE2E, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& p) { return p.param.name; });

// Cuts `clips` of `src` in one run from the shared input, as the batch would with `timeline`.
void cut_shared(const std::string& src, const std::vector<ClipCut>& clips,
                const PacketTimeline& timeline) {
    std::vector<size_t> all;
    for (size_t k = 0; k < clips.size(); ++k) {
        all.push_back(k);
    }
    run_ok(_batch_cut_command(test::system_ffmpeg(), src, clips, all, &timeline));
}

// Each packet's line of ffprobe's listing of `src`, with its time and position.
std::vector<std::string> packet_lines(const std::string& src) {
    const ProcessResult r = _run_checked(
        {test::system_ffprobe(), "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,time_base:format=format_name,nb_streams,start_time:"
         "chapter=id:packet=dts,pos,duration",
         "-of", "compact=p=1:nk=0", "file:" + src});
    std::vector<std::string> lines;
    for (std::string_view l : split_lines_any(r.stdout_text)) {
        lines.emplace_back(l);
    }
    return lines;
}

// WAV keeps one input per clip: its seek goes straight to START's own sample, and the clip's
// packets are counted from there, while a read from the start gives packets of 1024 samples
// counted from the file's first sample. No output-side seek can start a clip between them.
// The seek costs nothing to find either: it is a computed byte position.
TEST(OutputSeekLimits, WavClipsStartAtTheSampleASharedReadCannotStartAt) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("wav-not-proven");
    const std::string src = join_path(dir, "talk.wav");
    test::make_audio(src, {test::tone(1.5), test::silence(0.3), test::tone(1.5, -6.0, 330)});
    EXPECT_FALSE(read_packet_timeline(src).has_value());

    // The file as a timeline of its packets, landing on the packet at or before each start.
    PacketTimeline t;
    t.time_base_num = 1;
    t.time_base_den = 44100;
    t.rule = SeekRule::FrameSearch;
    for (const std::string& l : packet_lines(src)) {
        if (l.rfind("packet|", 0) == 0) {
            const size_t dts = l.find("dts=") + 4;
            const size_t pos = l.find("pos=") + 4;
            t.dts.push_back(std::stoll(l.substr(dts, l.find('|', dts) - dts)));
            t.pos.push_back(std::stoll(l.substr(pos, l.find('|', pos) - pos)));
        }
    }
    ASSERT_GT(t.dts.size(), 100u);
    EXPECT_EQ(t.dts[1], 1024);
    t.landable_end = t.dts.size();

    const std::string shared = test::fresh_dir("wav-shared");
    const std::string single = test::fresh_dir("wav-single");
    const double starts[] = {0.0, 1.0, 1.234};
    std::vector<ClipCut> clips;
    for (const double s : starts) {
        clips.push_back({join_path(shared, format_fixed(s, 3) + ".wav"), s, s + 0.5});
    }
    cut_shared(src, clips, t);
    const std::string source = read_file(src).value_or("");
    const size_t source_data = source.find("data") + 8;
    for (const ClipCut& c : clips) {
        const std::string reference = join_path(single, path_basename(c.dst));
        run_ffmpeg_cut(src, reference, c.start, c.end);
        const std::string mine = read_file(c.dst).value_or("");
        const std::string theirs = read_file(reference).value_or("");
        ASSERT_FALSE(theirs.empty());
        // The single cut's samples begin at START's own sample, rounded down.
        const size_t sample = static_cast<size_t>(c.start * 44100);
        const size_t data = theirs.find("data") + 8;
        EXPECT_EQ(theirs.substr(data, 256), source.substr(source_data + sample * 4, 256))
            << c.start;
        if (sample % 1024 == 0) {
            EXPECT_TRUE(mine == theirs) << "at a packet boundary the shared read agrees";
        } else {
            EXPECT_FALSE(mine == theirs) << c.start << " would be cut from another sample";
        }
    }
}

// Why some Vorbis clips are cut from inputs of their own: after a seek the demuxer works out the
// first packet's duration without the block before it (vorbis_packet resets its parser). A page
// that opens with a short block after a long one then gives the single cut's first packet a
// later time and a shorter duration than a read from the start gives it, which no output-side
// seek changes. Cut from the shared read anyway, such clips differ.
TEST(OutputSeekLimits, VorbisPagesOpeningWithAShortBlockAfterALongOneDifferWhenShared) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const Kind& kind = *std::find_if(std::begin(kKinds), std::end(kKinds), [](const Kind& k) {
        return std::string(k.name) == "vorbis_bursts";
    });
    if (const auto why = test::ffmpeg_cannot_handle(kind.ext)) {
        GTEST_SKIP() << *why << ": Ogg is not split here";
    }
    const std::string src = make_media(kind, test::fresh_dir("vorbis-unsettled"));
    auto t = read_packet_timeline(src);
    ASSERT_TRUE(t.has_value());
    ASSERT_GE(t->unsettled.size(), 2u);
    const std::string shared = test::fresh_dir("vorbis-shared");
    std::vector<ClipCut> clips;
    for (size_t k = 0; k < t->unsettled.size() && clips.size() < 4; ++k) {
        const double at = static_cast<double>(t->dts[t->unsettled[k]]) / t->time_base_den + 0.001;
        EXPECT_FALSE(_shared_read_settles(*t, _microseconds_of(format_fixed(at, 3)).value()));
        clips.push_back({join_path(shared, "c" + std::to_string(k) + ".ogg"), at, at + 0.4});
    }
    t->unsettled.clear();  // as if every clip could come from the shared read
    cut_shared(src, clips, *t);
    const std::string single = test::fresh_dir("vorbis-single");
    size_t differing = 0;
    for (const ClipCut& c : clips) {
        const std::string reference = join_path(single, path_basename(c.dst));
        run_ffmpeg_cut(src, reference, c.start, c.end);
        differing += test::packet_checksums(c.dst) != test::packet_checksums(reference) ? 1 : 0;
    }
    EXPECT_GT(differing, 0u) << "every clip agreed: these pages need no input of their own";
}

// The formats not proven keep one input per clip (their batched clips are checked in
// clip_cuts_test; MP4 and M4A in output_seek_mov_test).
TEST(OutputSeekE2EOthers, FormatsNotProvenKeepOneInputPerClip) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string dir = test::fresh_dir("not-proven");
    const std::vector<test::Piece> pieces{test::tone(1.0), test::silence(0.3), test::tone(1.0)};
    for (const char* name : {"a.wav"}) {
        const std::string path = join_path(dir, name);
        test::make_audio(path, pieces);
        EXPECT_FALSE(read_packet_timeline(path).has_value()) << name;
    }
}

}  // namespace
}  // namespace sonorive
