// Sorting a shared run's messages into one report per detector, on prepared messages.
#include "segmentation/silence_passes.h"

#include <gtest/gtest.h>

namespace sonorive {
namespace {

using Reports = std::vector<std::optional<std::vector<SilenceInterval>>>;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Lines as FFmpeg logs them: a detector under its address, a printer under its name.
std::string start(const std::string& at, const std::string& v) {
    return "[silencedetect @ " + at + "] silence_start: " + v + "\n";
}
std::string end(const std::string& at, const std::string& v) {
    return "[silencedetect @ " + at + "] silence_end: " + v + " | silence_duration: 1\n";
}
// A frame that begins at `time`, printed by position k's printer with its silence keys.
std::string frame(int k, const std::string& time, const Keys& keys) {
    const std::string who =
        "[ametadata@sonorive_" + std::to_string(k) + " @ 0xf" + std::to_string(k) + "] ";
    std::string out = who + "frame:12   pts:1000    pts_time:" + time + "\n";
    for (const auto& [key, value] : keys) {
        out += who + "lavfi.silence_" + key + "=" + value + "\n";
    }
    return out;
}

// Positions with the same minimum silence (0.2 s) unless a test says otherwise.
std::vector<SilenceParams> pairs(size_t n) {
    return std::vector<SilenceParams>(n, SilenceParams{200, -40});
}

TEST(SplitSilenceReports, InterleavedDetectorsWithAPendingSilenceAtTheEnd) {
    // Detector 0 (at 0xa) ends pending: its last end is logged when it is closed, with no frame.
    const std::string log =
        "Input #0, wav, from 'x.wav':\n" + start("0xa", "1.5") +
        frame(0, "1.6", {{"start", "1.5"}}) + start("0xb", "1.5") +
        frame(1, "1.6", {{"start", "1.5"}}) + end("0xa", "2.5") +
        frame(0, "2.4", {{"end", "2.5"}, {"duration", "1"}}) + end("0xb", "2.5") +
        start("0xb", "2.75") +
        frame(1, "2.4", {{"end", "2.5"}, {"duration", "1"}, {"start", "2.75"}}) +
        start("0xa", "4") + frame(0, "4.1", {{"start", "4"}}) +
        "size=N/A time=00:00:05.00 bitrate=N/A\n" + end("0xb", "3.5") +
        frame(1, "3.4", {{"end", "3.5"}, {"duration", "0.75"}}) + end("0xa", "5");
    const Reports got = _split_silence_reports(log, pairs(2));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].has_value());
    ASSERT_TRUE(got[1].has_value());
    EXPECT_EQ(*got[0], (std::vector<SilenceInterval>{{1.5, 2.5}, {4.0, 5.0}}));
    EXPECT_EQ(*got[1], (std::vector<SilenceInterval>{{1.5, 2.5}, {2.75, 3.5}}));
}

TEST(SplitSilenceReports, AFrameThatHidesSilencesLeavesEveryDetectorItFitsWithoutAValue) {
    // In one long frame detector 0 logs three silences, but the frame keeps only the last; the
    // longer detector 1 logs just that last one. Both fit both printers: nothing is certain.
    const std::string log = start("0xa", "1") + end("0xa", "1.2") + start("0xa", "1.3") +
                            end("0xa", "1.4") + start("0xa", "1.5") + end("0xa", "1.8") +
                            frame(0, "1.1", {{"start", "1.5"}, {"end", "1.8"}, {"duration", "1"}}) +
                            start("0xb", "1.5") + end("0xb", "1.8") +
                            frame(1, "1.1", {{"start", "1.5"}, {"end", "1.8"}, {"duration", "1"}});
    const Reports got = _split_silence_reports(log, pairs(2));
    EXPECT_FALSE(got[0].has_value());
    EXPECT_FALSE(got[1].has_value());
}

TEST(SplitSilenceReports, EventsBeforeAFrameCannotHideInIt) {
    // Detector 0 (0.1 s) logs a short silence in earlier frames and then, in one frame, the
    // silence that detector 1 (0.24 s) reports there too. Detector 0's short silence ended
    // before that frame began, so it cannot be one of the frame's hidden events: each detector
    // fits only its own printer.
    const std::string log =
        start("0xa", "3.29993") + frame(0, "3.39", {{"start", "3.29993"}}) + end("0xa", "3.48011") +
        frame(0, "3.47", {{"end", "3.48011"}, {"duration", "0.18"}}) + start("0xa", "3.97991") +
        frame(0, "4.07", {{"start", "3.97991"}}) + end("0xa", "4.28014") +
        frame(0, "4.17959", {{"end", "4.28014"}, {"duration", "0.3"}}) + start("0xb", "3.97991") +
        end("0xb", "4.28014") +
        frame(1, "4.17959", {{"start", "3.97991"}, {"end", "4.28014"}, {"duration", "0.3"}});
    const Reports got = _split_silence_reports(log, {{100, -30}, {240, -30}});
    ASSERT_TRUE(got[0].has_value());
    ASSERT_TRUE(got[1].has_value());
    EXPECT_EQ(got[0]->size(), 2u);
    EXPECT_EQ(*got[1], (std::vector<SilenceInterval>{{3.97991, 4.28014}}));
}

TEST(SplitSilenceReports, EqualDetectorsAndADetectorWithoutSilences) {
    const std::string log = start("0xa", "3") + frame(0, "3.2", {{"start", "3"}}) +
                            start("0xc", "3") + frame(2, "3.2", {{"start", "3"}}) +
                            end("0xa", "4") + end("0xc", "4");
    const Reports got = _split_silence_reports(log, pairs(3));
    ASSERT_TRUE(got[0] && got[1] && got[2]);
    EXPECT_EQ(*got[0], (std::vector<SilenceInterval>{{3.0, 4.0}}));
    EXPECT_TRUE(got[1]->empty());
    EXPECT_EQ(*got[2], *got[0]);
}

TEST(SplitSilenceReports, DoubtLeavesEveryPositionWithoutAValue) {
    const std::string ok = start("0xa", "1") + frame(0, "1.2", {{"start", "1"}}) + end("0xa", "2") +
                           frame(0, "1.9", {{"end", "2"}, {"duration", "1"}});
    const std::vector<std::pair<const char*, std::string>> cases{
        // A file name holding a silence key is read by the single detector too.
        {"key in a file name", "Input #0, mp3, from '/x/silence_start: 7.mp3':\n" + ok},
        // Lines of a detector that no printer accounts for.
        {"unplaced detector", ok + start("0xd", "9") + end("0xd", "9.5")},
        // A printer that is not one of the run's positions.
        {"unknown printer", ok + frame(5, "1", {{"start", "1"}})},
        {"key before any frame", ok + "[ametadata@sonorive_0 @ 0x1] lavfi.silence_start=1\n"},
    };
    for (const auto& [label, log] : cases) {
        const Reports got = _split_silence_reports(log, pairs(2));
        EXPECT_FALSE(got[0].has_value()) << label;
        EXPECT_FALSE(got[1].has_value()) << label;
    }
    EXPECT_TRUE(_split_silence_reports(ok, pairs(2))[0].has_value());
}

TEST(SplitSilenceReports, LinesKeepTheSingleDetectorsPairingRules) {
    // A start that is no number clears the pending start, as the single detector's pairing does.
    const std::string log = start("0xa", "1") + frame(0, "1.2", {{"start", "1"}}) +
                            end("0xa", "2") + frame(0, "1.9", {{"end", "2"}, {"duration", "1"}}) +
                            start("0xa", "1.2.3") + frame(0, "3.2", {{"start", "1.2.3"}}) +
                            end("0xa", "4") + frame(0, "3.9", {{"end", "4"}, {"duration", "1"}});
    const Reports got = _split_silence_reports(log, pairs(1));
    ASSERT_TRUE(got[0].has_value());
    EXPECT_EQ(*got[0], (std::vector<SilenceInterval>{{1.0, 2.0}}));
}

TEST(SharedSilenceGraph, TheFirstDetectorOnTheTrunkTheOthersOnBranches) {
    EXPECT_EQ(_shared_silence_graph({{400, -40}, {280, -35}, {100, -26}}),
              "pan=mono|c0<c0+c1,silencedetect=noise=-40dB:d=0.400,"
              "ametadata@sonorive_0=mode=print,ametadata=mode=delete,asplit=3[t][s1][s2];"
              "[s1]silencedetect=noise=-35dB:d=0.280,ametadata@sonorive_1=mode=print,anullsink;"
              "[s2]silencedetect=noise=-26dB:d=0.100,ametadata@sonorive_2=mode=print,anullsink;"
              "[t]anull");
}

}  // namespace
}  // namespace sonorive
