#pragma once

// One speaker number per voice segment of a media file, by clustering timbre features.
//
// Thread safety: every call owns its temporary folder and its state; calls on different threads
// do not meet. The call blocks while FFmpeg extracts the audio.

#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "segmentation/types.h"
#include "speaker/features.h"

namespace sonorive {

// Speaker numbers counted from 0 in order of first occurrence, one per segment. Extracts the
// file's audio as 16 kHz mono WAV into a temporary folder ("spk_…", removed on every way out),
// then reads one segment at a time from it. Throws Error (the extraction's own message, for
// example).
std::vector<int> assign_speakers_by_timbre(const std::string& src_media,
                                           const std::vector<VoiceSegment>& voice_segments,
                                           int max_speakers = 4);

// The same from an extracted 16-bit PCM mono WAV.
std::vector<int> assign_speakers_from_wav(const std::string& wav_path,
                                          const std::vector<VoiceSegment>& voice_segments,
                                          int max_speakers = 4);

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
