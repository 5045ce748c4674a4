/*
 * Tests the adaptive segmentation: _build_ladder turns a minimum silence, a threshold and an
 * optional mean volume into a list of attempts, and detect_voice_segments_adaptive_with runs that
 * list against ScriptedBackend, whose detectors answer from a script and log every call. The tests
 * check when attempts stop, which retries go to the shared detector and which to the single one,
 * when the fallback split is asked and what is returned. The last test covers _audio_end and
 * _last_reported_time.
 */
#include "segmentation/adaptive.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/error.h"

namespace sonorive {
namespace {

using Pairs = std::vector<std::pair<long long, long long>>;

// Keeps only each attempt's minimum silence and threshold, so ladders compare as plain pairs.
Pairs pairs_of(const std::vector<LadderAttempt>& ladder) {
    Pairs out;
    for (const auto& a : ladder) {
        out.emplace_back(a.min_silence_ms, a.thresh_db);
    }
    return out;
}

TEST(LadderTest, WorkedExampleWithTheDefaults) {
    // From 400 ms and -40 dB the retries shorten the minimum silence to 280, 200, 160 and 100 ms
    // and raise the threshold to -35, -32 and -30; the last eight use 240 and 160 ms (0.6 and 0.4
    // of 400) at 8, 10, 12 and 6 dB under the mean: -18.3 - 8 = -26.3, cut to -26.
    const auto ladder = _build_ladder(400, -40, -18.3);
    EXPECT_EQ(pairs_of(ladder), (Pairs{{400, -40},
                                       {280, -40},
                                       {200, -40},
                                       {280, -35},
                                       {200, -35},
                                       {160, -32},
                                       {100, -30},
                                       {240, -26},
                                       {160, -26},
                                       {240, -28},
                                       {160, -28},
                                       {240, -30},
                                       {160, -30},
                                       {240, -24},
                                       {160, -24}}));
    EXPECT_TRUE(ladder[0].streaming);
    for (size_t i = 1; i < ladder.size(); ++i) {
        EXPECT_FALSE(ladder[i].streaming) << i;
    }
}

TEST(LadderTest, Table) {
    struct Case {
        long long min_ms, db;
        std::optional<double> mean;
        Pairs expected;
    };
    // With 100 ms the second, third and sixth attempts get 200, 150 and 120 ms, more than the
    // start, while the seventh stays at 100 ms with the threshold 10 dB higher.
    const Case cases[] = {
        // 333 x 0.6 = 199.8 is cut to 199
        {333,
         -40,
         -20.0,
         {{333, -40},
          {233, -40},
          {166, -40},
          {233, -35},
          {166, -35},
          {133, -32},
          {100, -30},
          {199, -28},
          {133, -28},
          {199, -30},
          {133, -30},
          {199, -32},
          {133, -32},
          {199, -26},
          {133, -26}}},
        // relative thresholds limited to -80 ...
        {400,
         -40,
         -90.0,
         {{400, -40},
          {280, -40},
          {200, -40},
          {280, -35},
          {200, -35},
          {160, -32},
          {100, -30},
          {240, -80},
          {160, -80},
          {240, -80},
          {160, -80},
          {240, -80},
          {160, -80},
          {240, -80},
          {160, -80}}},
        // ... and -1 dB gives -9, -11, -13 and -7
        {400,
         -40,
         -1.0,
         {{400, -40},
          {280, -40},
          {200, -40},
          {280, -35},
          {200, -35},
          {160, -32},
          {100, -30},
          {240, -9},
          {160, -9},
          {240, -11},
          {160, -11},
          {240, -13},
          {160, -13},
          {240, -7},
          {160, -7}}},
        // no mean volume: seven attempts; fixed thresholds are not limited
        {100,
         -3,
         std::nullopt,
         {{100, -3}, {200, -3}, {150, -3}, {200, 2}, {150, 2}, {120, 5}, {100, 7}}},
        // a fractional mean is limited first, then cut toward zero: -26.3 - 8 = -34.3 -> -34
        {1000,
         -40,
         -26.3,
         {{1000, -40},
          {700, -40},
          {500, -40},
          {700, -35},
          {500, -35},
          {400, -32},
          {100, -30},
          {600, -34},
          {400, -34},
          {600, -36},
          {400, -36},
          {600, -38},
          {400, -38},
          {600, -32},
          {400, -32}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairs_of(_build_ladder(c.min_ms, c.db, c.mean)), c.expected) << c.min_ms;
    }
}

// A backend whose detectors answer from a script: attempt number (from 1) -> silences. Without
// `shared_leaves` every retry is measured alone; with it, the retries are measured together
// except the attempts it names, which are left to the single detector.
struct ScriptedBackend {
    // Mean volume the first pass reports; nullopt leaves the ladder at seven attempts.
    std::optional<double> mean = -18.3;
    // Silences per attempt number; operator[] makes a missing attempt an empty list.
    std::map<int, std::vector<SilenceInterval>> silences;
    bool fallback_available = true;
    std::optional<std::vector<VoiceSegment>> fallback_result;
    std::vector<std::string> calls;
    // Set to 1 by the first pass and advanced by each single-detector call; the shared detector
    // leaves it unchanged.
    int attempt = 0;
    // When set, backend() installs shared_detect, and the attempt numbers it holds come back as
    // nullopt, to be measured alone.
    std::optional<std::set<int>> shared_leaves;
    std::vector<SilenceParams> shared_params;
    std::vector<SilenceParams> alone_params;

    // The detectors capture this, so the returned backend writes into this object and must not
    // outlive it.
    SegmentationBackend backend() {
        SegmentationBackend b;
        b.first_pass = [this](const std::string&, long long, long long, double,
                              const ProgressCallback& cb) {
            calls.push_back("first");
            attempt = 1;
            if (cb) {
                cb(100.0);
            }
            // The first pass answers with attempt 1's silences and the mean, after reporting 100
            // percent when a callback is given.
            return FirstPassResult{silences[1], mean, std::nullopt, std::nullopt};
        };
        if (shared_leaves) {
            b.shared_detect = [this](const std::string&, const std::vector<SilenceParams>& params,
                                     const ReplicaCheck*) {
                calls.push_back("shared");
                shared_params = params;
                std::vector<std::optional<std::vector<SilenceInterval>>> out;
                for (size_t i = 0; i < params.size(); ++i) {
                    // Index i is attempt i + 2, attempt 1 being the first pass, so the first
                    // retry's parameters come first.
                    const int n = static_cast<int>(i) + 2;
                    out.push_back(shared_leaves->count(n) ? std::nullopt
                                                          : std::optional(silences[n]));
                }
                return out;
            };
        }
        b.oneshot_detect = [this](const std::string&, long long min_ms, long long db) {
            calls.push_back("oneshot");
            alone_params.push_back({min_ms, db});
            // Answers by call count, not by the parameters asked: the n-th call after the first
            // pass gets attempt n + 1's silences, so where both detectors run, the answer need not
            // belong to the attempt measured.
            return silences[++attempt];
        };
        b.fallback_available = fallback_available;
        b.fallback_split = [this](const std::string&, long long, long long) {
            calls.push_back("fallback");
            return fallback_result;
        };
        return b;
    }
};

// Silences that give n segments of a 20 s file (n from 0 to 3).
std::vector<SilenceInterval> giving(int n) {
    // For 20 s, speech lies in 5-8 for n=1, in 0-4 and 10-20 for n=2, in 0-4, 6-10 and 12-20 for
    // n=3, and nowhere for 0.
    switch (n) {
        case 0:
            return {{0.0, 20.0}};
        case 1:
            return {{0.0, 5.0}, {8.0, 20.0}};  // (5, 8)
        case 2:
            return {{4.0, 10.0}};
        default:
            return {{4.0, 6.0}, {10.0, 12.0}};
    }
}

std::vector<VoiceSegment> run(ScriptedBackend& s, const ProgressCallback& cb = nullptr) {
    // A 20 s file at 400 ms and -40 dB, the values the ladder test traces.
    return detect_voice_segments_adaptive_with(s.backend(), "f.wav", 20.0, 400, -40, 0, cb);
}

TEST(AdaptiveTest, AFirstAttemptWithThreeSegmentsEndsAtOnceAfterTheFirstPass) {
    // With and without shared detection, three segments from the first pass end the procedure: no
    // retry, and a single progress report of 100.
    for (bool shared : {false, true}) {
        ScriptedBackend s;
        if (shared) {
            s.shared_leaves = std::set<int>{};
        }
        s.silences[1] = giving(3);
        std::vector<double> progress;
        const auto got = run(s, [&](double p) { progress.push_back(p); });
        EXPECT_EQ(got.size(), 3u);
        EXPECT_EQ(s.calls, (std::vector<std::string>{"first"}));
        EXPECT_EQ(progress, (std::vector<double>{100.0}));
    }
}

TEST(AdaptiveTest, TheRetriesAreMeasuredTogetherOnceAndWhatIsLeftAlone) {
    // Attempts 3 and 9 are left to the single detector; attempt 10 is the first with two
    // segments, so nothing after it is measured alone.
    ScriptedBackend s;
    // The fourteen retries go to the shared detector in one call, in ladder order; the single
    // detector then measures attempts 3 and 9, whose ladder entries are {200, -40} and {160, -26}.
    // Attempts 1 to 9 all give one segment, so the call-count answers match.
    s.shared_leaves = std::set<int>{3, 9, 12};
    for (int i = 1; i <= 15; ++i) {
        s.silences[i] = giving(i < 10 ? 1 : 2);
    }
    const auto got = run(s);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"first", "shared", "oneshot", "oneshot"}));
    const auto ladder = _build_ladder(400, -40, -18.3);
    ASSERT_EQ(s.shared_params.size(), 14u);
    for (size_t i = 1; i < ladder.size(); ++i) {
        EXPECT_EQ(s.shared_params[i - 1],
                  (SilenceParams{ladder[i].min_silence_ms, ladder[i].thresh_db}));
    }
    EXPECT_EQ(s.alone_params, (std::vector<SilenceParams>{{200, -40}, {160, -26}}));
}

TEST(AdaptiveTest, WithoutAMeanVolumeSixRetriesAreMeasuredTogether) {
    ScriptedBackend s;
    s.mean = std::nullopt;
    s.shared_leaves = std::set<int>{};
    // No silences are scripted and nothing reaches two segments, so after the six shared retries
    // the fallback is asked; its nullopt leaves the whole file, 0 to 20 s.
    EXPECT_EQ(run(s), (std::vector<VoiceSegment>{{0.0, 20.0}}));
    EXPECT_EQ(s.shared_params.size(), 6u);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"first", "shared", "fallback"}));
}

TEST(AdaptiveTest, TheFirstAttemptWithTwoSegmentsIsReturned) {
    ScriptedBackend s;
    // Attempt 5 is the first with two segments and is returned, though the attempts after it would
    // give three; attempt stays at 5, so none after it is measured.
    for (int i = 1; i <= 15; ++i) {
        s.silences[i] = giving(i < 5 ? 1 : (i == 5 ? 2 : 3));
    }
    const auto got = run(s);
    EXPECT_EQ(got, (std::vector<VoiceSegment>{{0.0, 4.0}, {10.0, 20.0}}));
    EXPECT_EQ(s.attempt, 5);
}

TEST(AdaptiveTest, BestSingleSegmentAndFallbackRules) {
    struct Case {
        std::string label;
        std::vector<int> counts;  // segments per attempt; missing attempts give 0
        std::optional<double> mean;
        bool fallback_available;
        std::optional<std::vector<VoiceSegment>> fallback;
        std::vector<VoiceSegment> expected;
        int attempts;
        bool fallback_called;
    };
    const std::vector<VoiceSegment> two_chunks{{1.0, 2.5}, {4.0, 6.0}};
    // The best single segment from detection, {5, 8}, beats a fallback of one chunk; a fallback of
    // two chunks beats it; with no segment anywhere and no fallback the whole file is returned.
    // Fifteen attempts run with a mean volume, seven without.
    const Case cases[] = {
        {"every attempt one segment, fallback finds one chunk",
         std::vector<int>(15, 1),
         -18.3,
         true,
         std::vector<VoiceSegment>{{0.0, 20.0}},
         {{5.0, 8.0}},
         15,
         true},
        {"attempt 3 gives the only segment",
         {0, 0, 1},
         -18.3,
         true,
         std::nullopt,
         {{5.0, 8.0}},
         15,
         true},
        {"nothing anywhere, no fallback", {}, -18.3, false, std::nullopt, {{0.0, 20.0}}, 15, false},
        {"no mean volume: seven attempts",
         {},
         std::nullopt,
         true,
         std::nullopt,
         {{0.0, 20.0}},
         7,
         true},
        {"fallback chunks are returned unchanged",
         {},
         -18.3,
         true,
         two_chunks,
         two_chunks,
         15,
         true},
        {"fallback beats a single segment", std::vector<int>(15, 1), -18.3, true, two_chunks,
         two_chunks, 15, true},
    };
    for (const auto& c : cases) {
        ScriptedBackend s;
        s.mean = c.mean;
        s.fallback_available = c.fallback_available;
        s.fallback_result = c.fallback;
        for (int i = 1; i <= 15; ++i) {
            const size_t k = static_cast<size_t>(i - 1);
            // Attempts past the listed counts get giving(0), a silence covering the whole file.
            s.silences[i] = giving(k < c.counts.size() ? c.counts[k] : 0);
        }
        EXPECT_EQ(run(s), c.expected) << c.label;
        EXPECT_EQ(s.attempt, c.attempts) << c.label;
        // Whether the fallback was asked is read from the last logged call.
        EXPECT_EQ(s.calls.back() == "fallback", c.fallback_called) << c.label;
    }
}

TEST(AdaptiveTest, ADetectorErrorEndsTheProcedure) {
    ScriptedBackend s;
    auto b = s.backend();
    // The first pass finds no three segments, so a retry reaches the single detector; its Error is
    // passed out of the procedure.
    b.oneshot_detect = [](const std::string&, long long,
                          long long) -> std::vector<SilenceInterval> {
        throw Error("找不到 ffmpeg");
    };
    EXPECT_THROW(detect_voice_segments_adaptive_with(b, "f.wav", 20.0, 400, -40, 0, nullptr),
                 Error);
}

TEST(AdaptiveTest, AFallbackThatThrowsIsIgnored) {
    ScriptedBackend s;
    auto b = s.backend();
    // An Error from the fallback is swallowed and the result is the one detection gives, the whole
    // file.
    b.fallback_split = [](const std::string&, long long,
                          long long) -> std::optional<std::vector<VoiceSegment>> {
        throw Error("解码失败");
    };
    EXPECT_EQ(detect_voice_segments_adaptive_with(b, "f.wav", 20.0, 400, -40, 0, nullptr),
              (std::vector<VoiceSegment>{{0.0, 20.0}}));
}

// The end of the audio: the decoded time only where the container claims clearly more.
TEST(AudioEndTest, TheDecodedTimeWinsOnlyWhenTheHeaderClaimsMore) {
    struct Case {
        double probed;
        std::optional<double> decoded;
        double want;
    };
    // The decoded time is used only when it is much shorter than the probe: 6.40 against 6.426
    // leaves the probe, a longer decoded time never replaces it, and nullopt or 0 keeps the probe.
    const Case cases[] = {
        {4294967.28, 3.01, 3.01},  // a header of 49 days
        {600.0, 20.0, 20.0},       // a file cut short after its header was written
        {6.426, 6.40, 6.426},      // the last frame's length: the probe stands
        {6.4, 7.0, 6.4},           // the decoder never extends the end
        {6.4, std::nullopt, 6.4}, {6.4, 0.0, 6.4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_audio_end(c.probed, c.decoded), c.want) << c.probed;
    }
    // The last time= with a value wins and time=N/A is passed over: 00:01:02.50 is 60 + 2.5 = 62.5
    // s.
    EXPECT_EQ(_last_reported_time("x time=00:00:01.00 y\rsize=N/A time=00:01:02.50 bitrate=N/A\n"
                                  "[out] time=N/A\n"),
              62.5);
    EXPECT_EQ(_last_reported_time("no progress at all"), std::nullopt);
}

}  // namespace
}  // namespace sonorive
