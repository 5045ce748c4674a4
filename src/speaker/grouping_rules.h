#pragma once

// The rules of grouping from the audio on, with the steps behind them replaceable (the tests fake
// them where only the rules are under test).

#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "segmentation/types.h"
#include "speaker/features.h"

namespace sonorive {

// Samples of one file, read a stretch at a time.
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual int sample_rate() const = 0;
    virtual int64_t sample_count() const = 0;
    // Samples [first, end) as values from -1 to 1; 0 <= first < end <= sample_count().
    virtual std::span<const float> read(int64_t first, int64_t end) = 0;
};

// The steps behind the rules: features, k-means and the silhouette score.
struct GroupingSteps {
    std::function<std::optional<FeatureVector>(std::span<const float> samples, int sample_rate)>
        feature;
    // Labels of a k-means run with k clusters (seed 0, 10 initialisations).
    std::function<std::vector<int>(const Eigen::MatrixXd& x, int k)> cluster;
    // Nothing when the score cannot be computed.
    std::function<std::optional<double>(const Eigen::MatrixXd& x, const std::vector<int>& labels)>
        score;

    static GroupingSteps standard();
};

// The rules from the audio on: segment ranges, vectors, the choice of the count, filling and
// renumbering.
std::vector<int> _speakers_from_audio(SampleSource& audio,
                                      const std::vector<VoiceSegment>& segments, int max_speakers,
                                      const GroupingSteps& steps);

// Gives every segment without a row label (nothing) the label of the nearest earlier segment
// that has one, else of the nearest later one, else 0; then renumbers by first occurrence.
std::vector<int> _fill_and_renumber(const std::vector<std::optional<int>>& labels);

// The smallest silhouette score that still groups; below it every segment is speaker 0.
constexpr double MIN_GROUPING_SCORE = 0.15;

}  // namespace sonorive
