/*
 * Gives each voice segment a speaker number by extracting the media's audio to a temporary WAV,
 * computing one timbre feature vector per segment and clustering the vectors with k-means.
 * assign_speakers_by_timbre prepares the file and a WavFileSource, then hands off to
 * _speakers_from_audio with the standard steps. That function picks the cluster count with the
 * best silhouette score and maps row labels back to segments. _fill_and_renumber then gives
 * segments without a vector a neighbour's label and renumbers by first occurrence. GroupingSteps
 * lets the feature, clustering and scoring functions be replaced while these rules stay the same.
 */
#include "speaker/grouping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "common/error.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "media/media_ops.h"
#include "speaker/clustering.h"
#include "speaker/grouping_rules.h"
#include "speaker/wav_source.h"

namespace sonorive {

namespace {

// seconds × rate cut toward zero, kept within [0, total].
int64_t sample_index(double seconds, int sample_rate, int64_t total) {
    // Example: 1.23456 s at 16000 Hz is 19752.96, cut to sample 19752.
    const double x = std::trunc(seconds * sample_rate);
    // Written as !(x > 0) so that negative times and NaN both give sample 0.
    if (!(x > 0.0)) {
        return 0;
    }
    // A segment ending past the file is clamped to its last sample, so read never goes out of
    // range.
    if (x >= static_cast<double>(total)) {
        return total;
    }
    return static_cast<int64_t>(x);
}

}  // namespace

GroupingSteps GroupingSteps::standard() {
    GroupingSteps steps;
    // The analyzer sits behind a shared_ptr, so every copy that std::function makes of the lambda
    // shares one TimbreAnalyzer. It is built on the first call and rebuilt only when the sample
    // rate changes.
    auto analyzer = std::make_shared<std::unique_ptr<TimbreAnalyzer>>();
    steps.feature = [analyzer](std::span<const float> samples, int sample_rate) {
        if (!*analyzer || (*analyzer)->sample_rate() != sample_rate) {
            *analyzer = std::make_unique<TimbreAnalyzer>(sample_rate);
        }
        return (*analyzer)->segment_feature(samples);
    };
    // Only the labels of the k-means result are kept; scoring sees the same matrix with those
    // labels.
    steps.cluster = [](const Eigen::MatrixXd& x, int k) { return kmeans(x, k).labels; };
    steps.score = [](const Eigen::MatrixXd& x, const std::vector<int>& labels) {
        return silhouette_score(x, labels);
    };
    return steps;
}

std::vector<int> _fill_and_renumber(const std::vector<std::optional<int>>& labels) {
    const size_t n = labels.size();
    std::vector<int> out(n, 0);
    const auto first = std::find_if(labels.begin(), labels.end(),
                                    [](const std::optional<int>& l) { return l.has_value(); });
    // With no labelled segment at all, every segment is speaker 0.
    if (first == labels.end()) {
        return out;
    }
    int current = **first;  // segments before the first labelled one take its label
    for (size_t i = 0; i < n; ++i) {
        if (labels[i]) {
            current = *labels[i];
        }
        out[i] = current;
    }
    // emplace inserts only a label not seen yet, numbered by the map's current size, so numbers
    // follow first occurrence. Example: [5, nothing, 2, 5] fills to [5, 5, 2, 5] and renumbers to
    // [0, 0, 1, 0].
    std::map<int, int> renumbered;
    for (int& l : out) {
        l = renumbered.emplace(l, static_cast<int>(renumbered.size())).first->second;
    }
    return out;
}

std::vector<int> _speakers_from_audio(SampleSource& audio,
                                      const std::vector<VoiceSegment>& segments, int max_speakers,
                                      const GroupingSteps& steps) {
    const size_t n = segments.size();
    const std::vector<int> zeros(n, 0);
    // Zero or one segment needs no audio: every segment is speaker 0.
    if (n <= 1) {
        return zeros;
    }
    const int sr = audio.sample_rate();
    const int64_t total = audio.sample_count();
    std::vector<FeatureVector> vectors;
    std::vector<size_t> owners;
    for (size_t i = 0; i < n; ++i) {
        const int64_t s = sample_index(segments[i].start, sr, total);
        const int64_t e = sample_index(segments[i].end, sr, total);
        // A range left empty by clamping (for example a segment wholly past the end of the file)
        // gets no vector and is filled later.
        if (e <= s) {
            continue;
        }
        // owners[r] records which segment row r came from, because segments without a vector are
        // skipped.
        if (auto v = steps.feature(audio.read(s, e), sr)) {
            vectors.push_back(*v);
            owners.push_back(i);
        }
    }
    // Clustering needs at least two vectors; with fewer, everyone is speaker 0.
    if (vectors.size() < 2) {
        return zeros;
    }

    const auto rows = static_cast<Eigen::Index>(vectors.size());
    Eigen::MatrixXd x(rows, FEATURE_SIZE);
    for (Eigen::Index r = 0; r < rows; ++r) {
        for (int c = 0; c < FEATURE_SIZE; ++c) {
            x(r, c) = vectors[static_cast<size_t>(r)][static_cast<size_t>(c)];
        }
    }
    const Eigen::MatrixXd z = standardize_columns(x);

    // Counts from 2 to min(max_speakers, rows), but at least 2. Example: max_speakers 4 with 3
    // rows tries 2 and 3; max_speakers 1 still tries 2.
    const int top = std::max(2, static_cast<int>(std::min<Eigen::Index>(max_speakers, rows)));
    int best_count = 1;
    // A score that cannot be computed counts as -1 and never beats this start under the strict
    // comparison. If every count fails, best_score stays -1 and the threshold below returns all
    // zeros.
    double best_score = -1.0;
    for (int k = 2; k <= top; ++k) {
        const double score = steps.score(z, steps.cluster(z, k)).value_or(-1.0);
        if (score > best_score) {
            best_score = score;
            best_count = k;
        }
    }
    if (best_score < MIN_GROUPING_SCORE) {
        return zeros;
    }

    // The cluster step runs again for the chosen count; labels from the loop are not kept.
    const std::vector<int> row_labels = steps.cluster(z, best_count);
    if (row_labels.size() != vectors.size()) {
        throw Error("聚类失败：标签数与片段数不符");
    }
    std::vector<std::optional<int>> labels(n);
    for (size_t r = 0; r < owners.size(); ++r) {
        labels[owners[r]] = row_labels[r];
    }
    return _fill_and_renumber(labels);
}

// Checked before extraction so that a trivial call starts no audio work.
std::vector<int> assign_speakers_by_timbre(const std::string& src_media,
                                           const std::vector<VoiceSegment>& voice_segments,
                                           int max_speakers) {
    if (voice_segments.size() <= 1) {
        return std::vector<int>(voice_segments.size(), 0);
    }
    // The folder outlives audio because it is declared first, so the WAV file is closed before the
    // folder is removed.
    const TempFolder folder("spk_");
    const std::string wav = join_path(folder.path(), "audio_16k_mono.wav");
    extract_audio_to_wav16k_mono(src_media, wav);
    WavFileSource audio(wav);
    return _speakers_from_audio(audio, voice_segments, max_speakers, GroupingSteps::standard());
}

}  // namespace sonorive
