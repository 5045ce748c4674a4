#pragma once

// Timbre features of one stretch of speech: MFCC statistics, spectral centroid and roll-off.
//
// Thread safety: a TimbreAnalyzer keeps work buffers; use one per thread.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonorive {

constexpr int FFT_SIZE = 1024;
constexpr int HOP_LENGTH = 320;
constexpr int MEL_BANDS = 128;
constexpr int MFCC_COUNT = 13;
constexpr double ROLLOFF_FRACTION = 0.85;

// Means of the 13 MFCC, their population standard deviations, mean centroid and mean roll-off
// (both in hertz).
constexpr int FEATURE_SIZE = 2 * MFCC_COUNT + 2;
using FeatureVector = std::array<double, FEATURE_SIZE>;

class TimbreAnalyzer {
  public:
    explicit TimbreAnalyzer(int sample_rate);
    ~TimbreAnalyzer();
    TimbreAnalyzer(const TimbreAnalyzer&) = delete;
    TimbreAnalyzer& operator=(const TimbreAnalyzer&) = delete;

    int sample_rate() const { return sample_rate_; }

    // The feature vector of a stretch, or nothing when it is shorter than a quarter second.
    // Values that come out not finite are 0.0.
    std::optional<FeatureVector> segment_feature(std::span<const float> samples);

  private:
    struct Fft;
    struct MelBand {
        int first_bin = 0;
        std::vector<double> weights;
    };

    int sample_rate_;
    std::unique_ptr<Fft> fft_;
    std::vector<float> window_;
    std::vector<double> bin_hz_;
    std::vector<MelBand> mel_;
    std::vector<double> dct_;    // MFCC_COUNT x MEL_BANDS, row-major
    std::vector<float> padded_;  // the current frame of the zero-padded, scaled stretch
    std::vector<float> frame_;
    std::vector<float> power_;
    std::vector<float> magnitude_;
    std::vector<float> mel_db_;  // MEL_BANDS per frame of the current stretch
    std::vector<double> mfcc_;   // MFCC_COUNT per frame of the current stretch
};

// One-off form of TimbreAnalyzer::segment_feature.
std::optional<FeatureVector> _segment_feature(std::span<const float> samples, int sample_rate);

}  // namespace sonorive
