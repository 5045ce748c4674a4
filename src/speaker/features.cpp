#include "speaker/features.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace sonorive {

// The MFCC the usual way (as librosa computes it with its defaults): Hann-windowed (periodic)
// frames of 1024 samples every 320, centred, that is the stretch padded with 512 zeros on both
// sides; power spectrum; 128 mel bands on the Slaney scale, area-normalised triangles from 0 Hz to
// half the sample rate; 10·log10 of the band power with reference 1 and floor 1e-10, then no
// value more than 80 dB below the stretch's maximum; orthonormal DCT-II, first 13 coefficients.
// Centroid and roll-off (the lowest bin whose cumulative magnitude reaches 0.85 of the total) are
// taken on the magnitude spectrum of the same frames, at the bins' centre frequencies; a frame
// without energy has both at 0 Hz.

struct TimbreAnalyzer::Fft {
    kiss_fftr_cfg cfg;
    std::vector<kiss_fft_cpx> out;
    Fft() : cfg(kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr)), out(FFT_SIZE / 2 + 1) {
        if (cfg == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Fft() { kiss_fftr_free(cfg); }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
};

namespace {

constexpr int BINS = FFT_SIZE / 2 + 1;
constexpr double POWER_FLOOR = 1e-10;
constexpr double TOP_DB = 80.0;

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double F_SP = 200.0 / 3.0;
constexpr double MIN_LOG_HZ = 1000.0;
constexpr double MIN_LOG_MEL = MIN_LOG_HZ / F_SP;
const double LOG_STEP = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    return hz >= MIN_LOG_HZ ? MIN_LOG_MEL + std::log(hz / MIN_LOG_HZ) / LOG_STEP : hz / F_SP;
}

double mel_to_hz(double mel) {
    return mel >= MIN_LOG_MEL ? MIN_LOG_HZ * std::exp(LOG_STEP * (mel - MIN_LOG_MEL)) : F_SP * mel;
}

}  // namespace

TimbreAnalyzer::TimbreAnalyzer(int sample_rate)
    : sample_rate_(sample_rate),
      fft_(std::make_unique<Fft>()),
      window_(FFT_SIZE),
      bin_hz_(BINS),
      mel_(MEL_BANDS),
      dct_(static_cast<size_t>(MFCC_COUNT) * MEL_BANDS),
      frame_(FFT_SIZE),
      power_(BINS),
      magnitude_(BINS) {
    const double pi = std::numbers::pi;
    for (int i = 0; i < FFT_SIZE; ++i) {
        window_[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / FFT_SIZE));
    }
    for (int k = 0; k < BINS; ++k) {
        bin_hz_[static_cast<size_t>(k)] = static_cast<double>(k) * sample_rate / FFT_SIZE;
    }

    // Band edges: MEL_BANDS + 2 points evenly spaced in mel from 0 Hz to the Nyquist frequency.
    std::vector<double> edge(MEL_BANDS + 2);
    const double top_mel = hz_to_mel(sample_rate / 2.0);
    for (int i = 0; i < MEL_BANDS + 2; ++i) {
        edge[static_cast<size_t>(i)] = mel_to_hz(top_mel * i / (MEL_BANDS + 1));
    }
    for (int b = 0; b < MEL_BANDS; ++b) {
        const double lo = edge[static_cast<size_t>(b)];
        const double mid = edge[static_cast<size_t>(b) + 1];
        const double hi = edge[static_cast<size_t>(b) + 2];
        const double area = 2.0 / (hi - lo);
        MelBand& band = mel_[static_cast<size_t>(b)];
        band.first_bin = -1;
        for (int k = 0; k < BINS; ++k) {
            const double f = bin_hz_[static_cast<size_t>(k)];
            const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            if (w > 0.0) {
                if (band.first_bin < 0) {
                    band.first_bin = k;
                }
                band.weights.resize(static_cast<size_t>(k - band.first_bin));  // zeros between
                band.weights.push_back(w * area);
            }
        }
        if (band.first_bin < 0) {
            band.first_bin = 0;  // narrower than a bin: contributes nothing
        }
    }

    for (int c = 0; c < MFCC_COUNT; ++c) {
        const double scale = std::sqrt((c == 0 ? 1.0 : 2.0) / MEL_BANDS);
        for (int b = 0; b < MEL_BANDS; ++b) {
            dct_[static_cast<size_t>(c) * MEL_BANDS + static_cast<size_t>(b)] =
                scale * std::cos(pi * c * (2.0 * b + 1.0) / (2.0 * MEL_BANDS));
        }
    }
}

TimbreAnalyzer::~TimbreAnalyzer() = default;

std::optional<FeatureVector> TimbreAnalyzer::segment_feature(std::span<const float> samples) {
    const size_t n = samples.size();
    const auto shortest = static_cast<size_t>(0.25 * sample_rate_);
    if (n == 0 || n < shortest) {
        return std::nullopt;
    }

    float peak = 0.0f;
    for (const float v : samples) {
        peak = std::max(peak, std::fabs(v));
    }
    const bool scale = static_cast<double>(peak) > 1e-8;
    const double divisor = static_cast<double>(peak) + 1e-9;
    // The padded stretch, one frame of it at a time: samples [from, from + count) of the stretch
    // with FFT_SIZE / 2 zeros before it and after it, scaled to the peak.
    auto fill = [&](float* out, size_t from, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t j = from + i - FFT_SIZE / 2;  // wraps around for the leading zeros
            const float v = j < n ? samples[j] : 0.0f;
            out[i] = scale ? static_cast<float>(v / divisor) : v;
        }
    };
    padded_.resize(FFT_SIZE);
    fill(padded_.data(), 0, FFT_SIZE);

    const size_t frames = 1 + n / HOP_LENGTH;
    mel_db_.resize(frames * MEL_BANDS);
    double centroid_sum = 0.0;
    double rolloff_sum = 0.0;
    float db_max = -INFINITY;
    for (size_t t = 0; t < frames; ++t) {
        if (t > 0) {
            std::copy(padded_.begin() + HOP_LENGTH, padded_.end(), padded_.begin());
            fill(padded_.data() + FFT_SIZE - HOP_LENGTH, t * HOP_LENGTH + FFT_SIZE - HOP_LENGTH,
                 HOP_LENGTH);
        }
        for (size_t i = 0; i < FFT_SIZE; ++i) {
            frame_[i] = padded_[i] * window_[i];
        }
        kiss_fftr(fft_->cfg, frame_.data(), fft_->out.data());

        double total = 0.0;
        double weighted = 0.0;
        float* const db = mel_db_.data() + t * MEL_BANDS;
        for (size_t k = 0; k < BINS; ++k) {
            const kiss_fft_cpx c = fft_->out[k];
            const float power = c.r * c.r + c.i * c.i;
            const float mag = std::sqrt(power);
            power_[k] = power;
            magnitude_[k] = mag;
            total += mag;
            weighted += bin_hz_[k] * mag;
        }
        double rolloff = 0.0;
        if (total > 0.0) {
            centroid_sum += weighted / total;
            const double threshold = ROLLOFF_FRACTION * total;
            double running = 0.0;
            for (size_t k = 0; k < BINS; ++k) {
                running += magnitude_[k];
                if (running >= threshold) {
                    rolloff = bin_hz_[k];
                    break;
                }
            }
        }
        rolloff_sum += rolloff;

        for (size_t b = 0; b < MEL_BANDS; ++b) {
            const MelBand& band = mel_[b];
            double s = 0.0;
            for (size_t j = 0; j < band.weights.size(); ++j) {
                s += band.weights[j] *
                     static_cast<double>(power_[static_cast<size_t>(band.first_bin) + j]);
            }
            db[b] = static_cast<float>(10.0 * std::log10(std::max(s, POWER_FLOOR)));
            db_max = std::max(db_max, db[b]);
        }
    }

    const float floor_db = static_cast<float>(db_max - TOP_DB);
    mfcc_.resize(frames * MFCC_COUNT);
    // Sums of the differences from the first frame: frames that are all alike (digital silence)
    // give that frame's values exactly and a deviation of exactly 0, whatever the length.
    std::array<double, MFCC_COUNT> shift{};
    for (size_t t = 0; t < frames; ++t) {
        const float* db = mel_db_.data() + t * MEL_BANDS;
        double* out = mfcc_.data() + t * MFCC_COUNT;
        for (size_t c = 0; c < MFCC_COUNT; ++c) {
            const double* row = dct_.data() + c * MEL_BANDS;
            double s = 0.0;
            for (size_t b = 0; b < MEL_BANDS; ++b) {
                s += row[b] * static_cast<double>(std::max(db[b], floor_db));
            }
            out[c] = s;
            shift[c] += s - mfcc_[c];
        }
    }
    const auto count = static_cast<double>(frames);
    std::array<double, MFCC_COUNT> mean{};
    std::array<double, MFCC_COUNT> var{};
    for (size_t c = 0; c < MFCC_COUNT; ++c) {
        mean[c] = mfcc_[c] + shift[c] / count;
    }
    for (size_t t = 0; t < frames; ++t) {
        const double* v = mfcc_.data() + t * MFCC_COUNT;
        for (size_t c = 0; c < MFCC_COUNT; ++c) {
            const double d = v[c] - mean[c];
            var[c] += d * d;
        }
    }

    FeatureVector out{};
    for (size_t c = 0; c < MFCC_COUNT; ++c) {
        out[c] = mean[c];
        out[MFCC_COUNT + c] = std::sqrt(var[c] / count);
    }
    out[2 * MFCC_COUNT] = centroid_sum / count;
    out[2 * MFCC_COUNT + 1] = rolloff_sum / count;
    for (double& v : out) {
        if (!std::isfinite(v)) {
            v = 0.0;
        }
    }
    return out;
}

std::optional<FeatureVector> _segment_feature(std::span<const float> samples, int sample_rate) {
    TimbreAnalyzer analyzer(sample_rate);
    return analyzer.segment_feature(samples);
}

}  // namespace sonorive
