/*
 * Tests the timbre feature vector from `_segment_feature` and `TimbreAnalyzer`. A fixed mixed
 * signal is compared against values printed by a double-precision reference. Other tests check
 * that a pure tone's centroid and rolloff sit near its frequency, that loudness does not change
 * the vector, and that silence gives finite values. They also check the shortest stretch that gets
 * a vector, and that one analyzer gives the same result as a fresh call after handling a longer
 * stretch.
 */
#include "speaker/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sonorive {
namespace {

constexpr int SR = 16000;
// The vector holds MFCC_COUNT values, then MFCC_COUNT values that are near zero when every frame
// is alike, then the centroid and, right after it, the rolloff.
constexpr int CENTROID = 2 * MFCC_COUNT;
constexpr int ROLLOFF = CENTROID + 1;

std::vector<float> sine(double hz, double seconds, double amplitude = 0.5) {
    // The length truncates seconds times the rate, so 3.0 s gives 48000 samples.
    std::vector<float> out(static_cast<size_t>(seconds * SR));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / SR));
    }
    return out;
}

// The signal of tests/speaker/feature_reference.py: 0.1 s of digital silence, then 0.6 s of a
// 440 Hz tone, a rising 1870 Hz tone and LCG noise.
std::vector<float> known_signal() {
    const int silent = 1600;
    const int sound = 9600;
    std::vector<float> out(silent + sound, 0.0f);
    uint64_t state = 12345;
    for (int i = 0; i < sound; ++i) {
        const double t = static_cast<double>(i) / SR;
        // The state stays below 2^31 and the multiplier is below 2^31, so the product fits in 64
        // bits. The sequence must match the reference script's bit for bit.
        state = (state * 1103515245 + 12345) % (uint64_t{1} << 31);
        const double noise =
            static_cast<double>(state) / static_cast<double>(uint64_t{1} << 31) * 2.0 - 1.0;
        // The 1870 Hz tone's amplitude rises linearly from 0 toward 0.25 over the 9600 sounding
        // samples.
        out[static_cast<size_t>(silent + i)] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * 440.0 * t) +
            0.25 * (static_cast<double>(i) / sound) * std::sin(2 * std::numbers::pi * 1870.0 * t) +
            0.1 * noise);
    }
    return out;
}

TEST(FeaturesTest, KnownSignalMatchesTheIndependentReference) {
    // Printed by tests/speaker/feature_reference.py (numpy, double precision).
    const FeatureVector expected{
        -153.468439, 12.3696278,  7.16604981,  7.34557415,  2.82283613, -11.2432211, -16.8462697,
        -11.4264403, -8.03320578, -13.4846037, -6.38628679, 7.84116834, 10.1818018,  148.193332,
        19.669657,   12.2757903,  6.08283043,  6.01808625,  6.67834865, 7.60347558,  5.27379989,
        5.46237255,  5.58028503,  3.82927383,  4.40912289,  4.39869656, 2379.83492,  5307.29167,
    };
    const auto got = _segment_feature(known_signal(), SR);
    ASSERT_TRUE(got);
    for (int i = 0; i < FEATURE_SIZE; ++i) {
        // A single-precision FFT against double precision throughout: about 1e-6 apart.
        EXPECT_NEAR((*got)[i], expected[i], 2e-5 * std::max(1.0, std::fabs(expected[i])))
            << "value " << i;
    }
}

TEST(FeaturesTest, PureToneHasCentroidAndRolloffNearItsFrequency) {
    constexpr double BIN = static_cast<double>(SR) / FFT_SIZE;  // 15.625 Hz
    for (const double hz : {300.0, 1000.0, 1234.0, 2500.0, 6000.0}) {
        const auto v = _segment_feature(sine(hz, 3.0), SR);
        ASSERT_TRUE(v);
        EXPECT_NEAR((*v)[CENTROID], hz, BIN) << hz;
        // The window spreads a tone over its neighbouring bins: 85% of the magnitude is reached
        // one bin above it, a little later in the frames at the stretch's edges.
        EXPECT_GE((*v)[ROLLOFF], hz) << hz;
        // With BIN at 15.625 Hz, a 1000 Hz tone must roll off between 1000 and 1031.25 Hz.
        EXPECT_LE((*v)[ROLLOFF], hz + 2 * BIN) << hz;
    }
}

TEST(FeaturesTest, LoudnessDoesNotChangeTheVector) {
    // Each stretch is scaled to its peak first.
    const auto loud = _segment_feature(known_signal(), SR);
    std::vector<float> quiet = known_signal();
    for (float& s : quiet) {
        // Scaling by 0.01 is 40 dB quieter. The 1e-3 relative tolerance leaves room only for float
        // rounding after peak scaling.
        s *= 0.01f;
    }
    const auto soft = _segment_feature(quiet, SR);
    ASSERT_TRUE(loud && soft);
    for (int i = 0; i < FEATURE_SIZE; ++i) {
        EXPECT_NEAR((*soft)[i], (*loud)[i], 1e-3 * std::max(1.0, std::fabs((*loud)[i]))) << i;
    }
}

TEST(FeaturesTest, SilenceGivesFiniteValues) {
    const struct {
        const char* label;
        float level;
    } cases[] = {{"digital silence", 0.0f}, {"below the scaling threshold", 5e-9f}};
    for (const auto& c : cases) {
        std::vector<float> samples(SR / 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Alternating signs make a nonzero level a tone at half the sample rate rather than a
            // constant offset.
            samples[i] = i % 2 == 0 ? c.level : -c.level;
        }
        const auto v = _segment_feature(samples, SR);
        ASSERT_TRUE(v) << c.label;
        for (int i = 0; i < FEATURE_SIZE; ++i) {
            EXPECT_TRUE(std::isfinite((*v)[i])) << c.label << ", value " << i;
        }
    }
    // Only digital silence is held to an exact zero centroid and rolloff.
    const auto v = _segment_feature(std::vector<float>(SR / 2, 0.0f), SR);
    EXPECT_EQ((*v)[CENTROID], 0.0);
    EXPECT_EQ((*v)[ROLLOFF], 0.0);
    for (int c = 0; c < MFCC_COUNT; ++c) {
        EXPECT_NEAR((*v)[MFCC_COUNT + c], 0.0, 1e-9) << "every frame alike, coefficient " << c;
    }
}

TEST(FeaturesTest, AQuarterSecondIsTheShortestStretchWithAVector) {
    const struct {
        int rate;
        size_t samples;
        bool vector;
    } cases[] = {
        {16000, 0, false},    {16000, 3840, false},  // 0.24 s
        {16000, 3999, false}, {16000, 4000, true},   // 0.25 s
        {8000, 1999, false},  {8000, 2000, true},
    };
    for (const auto& c : cases) {
        std::vector<float> samples(c.samples);
        for (size_t i = 0; i < samples.size(); ++i) {
            // A sine of 0.1 radian per sample keeps every stretch from being silent.
            samples[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
        }
        EXPECT_EQ(_segment_feature(samples, c.rate).has_value(), c.vector)
            << c.samples << " samples at " << c.rate << " Hz";
    }
}

TEST(FeaturesTest, OneAnalyzerGivesEachStretchItsOwnVector) {
    // Work buffers reused from a longer stretch must not leak into a shorter one.
    TimbreAnalyzer analyzer(SR);
    // This call uses 32000 samples, more than the 11200 of the known signal. The exact equality
    // below then shows that nothing from it remains in the buffers.
    const auto first = analyzer.segment_feature(sine(3000.0, 2.0));
    const auto again = analyzer.segment_feature(known_signal());
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*again, *_segment_feature(known_signal(), SR));
}

}  // namespace
}  // namespace sonorive
