// The rules of grouping (segment ranges, which counts are tried, the threshold, filling and
// renumbering) with the audio and, where only the rules are under test, the feature and
// clustering steps faked.

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "speaker/clustering.h"
#include "speaker/grouping.h"
#include "speaker/grouping_rules.h"

namespace sonorive {
namespace {

using Range = std::pair<int64_t, int64_t>;

// Silent audio of a given length at 1000 Hz that notes every stretch read.
class FakeAudio : public SampleSource {
  public:
    explicit FakeAudio(int64_t count) : count_(count) {}
    int sample_rate() const override { return 1000; }
    int64_t sample_count() const override { return count_; }
    std::span<const float> read(int64_t first, int64_t end) override {
        reads.emplace_back(first, end);
        buffer_.assign(static_cast<size_t>(end - first), 0.0f);
        return buffer_;
    }
    std::vector<Range> reads;

  private:
    int64_t count_;
    std::vector<float> buffer_;
};

// A stretch of at least 0.1 s gets a vector whose first value is its length in samples.
std::optional<FeatureVector> length_feature(std::span<const float> samples, int) {
    if (samples.size() < 100) {
        return std::nullopt;
    }
    FeatureVector v{};
    v[0] = static_cast<double>(samples.size());
    return v;
}

// Segments of 0.5 s (a vector) or 0.05 s (none), one per second.
std::vector<VoiceSegment> segments_with_vectors(const std::vector<bool>& has_vector) {
    std::vector<VoiceSegment> out;
    for (size_t i = 0; i < has_vector.size(); ++i) {
        const double start = static_cast<double>(i);
        out.push_back({start, start + (has_vector[i] ? 0.5 : 0.05)});
    }
    return out;
}

// Scripted clustering: the same row labels for every count, a score per count; every count
// asked for is noted.
struct Script {
    std::vector<int> row_labels;
    std::map<int, std::optional<double>> scores;
    std::vector<int> counts;

    GroupingSteps steps() {
        GroupingSteps s;
        s.feature = length_feature;
        s.cluster = [this](const Eigen::MatrixXd& x, int k) {
            counts.push_back(k);
            EXPECT_EQ(static_cast<size_t>(x.rows()), row_labels.size());
            return row_labels;
        };
        s.score = [this](const Eigen::MatrixXd&, const std::vector<int>&) {
            return scores.at(counts.back());
        };
        return s;
    }
};

TEST(GroupingRulesTest, FillingAndRenumbering) {
    const struct {
        const char* label;
        std::vector<bool> has_vector;
        std::vector<int> row_labels;
        std::vector<int> expected;
    } cases[] = {
        {"renumbered by first occurrence",
         {true, true, true, true, true},
         {2, 2, 0, 1, 0},
         {0, 0, 1, 2, 1}},
        // The first takes the later neighbour's label, the third and fourth the earlier one's
        // although the fifth is closer to the fourth.
        {"six segments, vectors for 2, 5, 6",
         {false, true, false, false, true, true},
         {0, 1, 1},
         {0, 0, 0, 0, 1, 1}},
        {"five segments, vectors for 3, 4, 5",
         {false, false, true, true, true},
         {1, 0, 0},
         {0, 0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        Script script{c.row_labels, {{2, 0.5}, {3, 0.2}, {4, 0.1}}, {}};
        FakeAudio audio(100000);
        const auto got =
            _speakers_from_audio(audio, segments_with_vectors(c.has_vector), 4, script.steps());
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

TEST(GroupingRulesTest, SegmentsAreClampedToTheAudioAndEmptyRangesInherit) {
    FakeAudio audio(10000);  // 10 s
    const std::vector<VoiceSegment> segments{
        {-1.0, 2.0},    // read from the first sample
        {5.0, 5.0004},  // 5000 to 5000.4: cut to 5000, empty
        {4.0, 6.0},     //
        {8.0, 12.0},    // read up to the last sample
        {11.0, 12.0},   // wholly after the audio: empty
        {2.0009, 2.5},  // the first sample cut toward zero: 2000
    };
    Script script{{1, 0, 0, 1}, {{2, 0.5}, {3, -1.0}, {4, -1.0}}, {}};
    const auto got = _speakers_from_audio(audio, segments, 4, script.steps());
    EXPECT_EQ(audio.reads,
              (std::vector<Range>{{0, 2000}, {4000, 6000}, {8000, 10000}, {2000, 2500}}));
    // Rows 1, 0, 0, 1 for segments 1, 3, 4, 6; segments 2 and 5 inherit from 1 and 4.
    EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 1, 1, 0}));
}

TEST(GroupingRulesTest, TheBestCountMustScoreAtLeastTheThreshold) {
    const struct {
        const char* label;
        std::map<int, std::optional<double>> scores;
        std::vector<int> counts;
        std::vector<int> expected;
    } cases[] = {
        {"exactly 0.15 groups", {{2, 0.15}, {3, 0.1}, {4, 0.1}}, {2, 3, 4, 2}, {0, 1, 0, 1, 1}},
        {"just below gives all zeros",
         {{2, 0.1499999}, {3, 0.1}, {4, 0.1}},
         {2, 3, 4},
         {0, 0, 0, 0, 0}},
        {"equal scores keep the smaller count",
         {{2, 0.1}, {3, 0.4}, {4, 0.4}},
         {2, 3, 4, 3},
         {0, 1, 0, 1, 1}},
        {"a failed score counts as -1",
         {{2, std::nullopt}, {3, -0.5}, {4, std::nullopt}},
         {2, 3, 4},
         {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Script script{{0, 1, 0, 1, 1}, c.scores, {}};
        FakeAudio audio(100000);
        const auto got = _speakers_from_audio(
            audio, segments_with_vectors({true, true, true, true, true}), 4, script.steps());
        EXPECT_EQ(script.counts, c.counts) << c.label;
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

TEST(GroupingRulesTest, CountsTriedFollowMaxSpeakersAndTheNumberOfVectors) {
    const struct {
        const char* label;
        int vectors;
        int max_speakers;
        std::vector<int> counts;  // tried, then the final run
    } cases[] = {
        {"max_speakers 1 still tries two", 5, 1, {2, 2}},
        {"max_speakers 0", 5, 0, {2, 2}},
        {"negative max_speakers", 5, -3, {2, 2}},
        {"three vectors stop at three", 3, 4, {2, 3, 2}},
        {"the limit", 6, 4, {2, 3, 4, 2}},
    };
    for (const auto& c : cases) {
        std::vector<int> labels(static_cast<size_t>(c.vectors), 0);
        labels[0] = 1;
        Script script{labels, {{2, 0.9}, {3, 0.5}, {4, 0.5}}, {}};
        FakeAudio audio(100000);
        (void)_speakers_from_audio(audio, segments_with_vectors(std::vector<bool>(c.vectors, true)),
                                   c.max_speakers, script.steps());
        EXPECT_EQ(script.counts, c.counts) << c.label;
    }
}

// Real clustering on faked vectors: the silhouette's own failures decide.
GroupingSteps real_clustering_with(std::vector<int>* counts) {
    GroupingSteps s = GroupingSteps::standard();
    s.feature = length_feature;
    const auto cluster = s.cluster;
    s.cluster = [cluster, counts](const Eigen::MatrixXd& x, int k) {
        counts->push_back(k);
        return cluster(x, k);
    };
    return s;
}

TEST(GroupingRulesTest, TwoVectorsOnlyGiveAllZeros) {
    // Two clusters leave each vector alone: the score fails, -1 stays the best.
    std::vector<int> counts;
    FakeAudio audio(100000);
    const std::vector<VoiceSegment> segments{{0.0, 0.05}, {1.0, 1.5}, {2.0, 2.05}, {3.0, 3.7}};
    const auto got = _speakers_from_audio(audio, segments, 4, real_clustering_with(&counts));
    EXPECT_EQ(counts, (std::vector<int>{2}));
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0}));
}

TEST(GroupingRulesTest, ThreeVectorsWithMaxSpeakersFour) {
    // Lengths 500, 510 and 900 samples: two near each other, one apart. Three clusters put every
    // vector alone (-1), two score well.
    FakeAudio audio(100000);
    const std::vector<VoiceSegment> segments{{0.0, 0.5}, {1.0, 1.51}, {2.0, 2.9}};
    std::vector<int> counts;
    const auto got = _speakers_from_audio(audio, segments, 4, real_clustering_with(&counts));
    EXPECT_EQ(counts, (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(got, (std::vector<int>{0, 0, 1}));
}

TEST(GroupingRulesTest, FewerThanTwoVectorsOrSegmentsGiveZeros) {
    const struct {
        const char* label;
        std::vector<bool> has_vector;
    } cases[] = {
        {"no segment", {}},
        {"one segment", {true}},
        {"none long enough", {false, false, false}},
        {"only one long enough", {false, true, false}},
    };
    for (const auto& c : cases) {
        Script script{{}, {}, {}};
        FakeAudio audio(100000);
        const auto got =
            _speakers_from_audio(audio, segments_with_vectors(c.has_vector), 4, script.steps());
        EXPECT_EQ(got, std::vector<int>(c.has_vector.size(), 0)) << c.label;
        EXPECT_TRUE(script.counts.empty()) << c.label;
    }
}

TEST(GroupingRulesTest, NoSegmentOrOneNeedsNoAudio) {
    // The file does not exist: any extraction would fail.
    EXPECT_EQ(assign_speakers_by_timbre("/no/such/file.mp3", {}), std::vector<int>{});
    EXPECT_EQ(assign_speakers_by_timbre("/no/such/file.mp3", {{0.0, 5.0}}), std::vector<int>{0});
}

// Digital silence at 16 kHz.
class SilentAudio : public SampleSource {
  public:
    explicit SilentAudio(double seconds) : count_(static_cast<int64_t>(seconds * 16000)) {}
    int sample_rate() const override { return 16000; }
    int64_t sample_count() const override { return count_; }
    std::span<const float> read(int64_t first, int64_t end) override {
        buffer_.assign(static_cast<size_t>(end - first), 0.0f);
        return buffer_;
    }

  private:
    int64_t count_;
    std::vector<float> buffer_;
};

// Silent stretches of different lengths give feature means that differ only by rounding; that
// is no spread, so they are one speaker.
TEST(GroupingRulesTest, SilentStretchesOfDifferentLengthsAreOneSpeaker) {
    SilentAudio audio(20.0);
    const std::vector<VoiceSegment> segments = {{0.0, 0.5}, {1.0, 1.8}, {2.0, 3.1},
                                                {4.0, 5.7}, {6.0, 8.3}, {9.0, 12.1}};
    EXPECT_EQ(_speakers_from_audio(audio, segments, 4, GroupingSteps::standard()),
              std::vector<int>(segments.size(), 0));
}

}  // namespace
}  // namespace sonorive
