/*
 * Checks that MsEnergyMeter turns 16-bit PCM into a length in milliseconds, an overall dBFS level
 * and silence-split ranges with margins. The samples are synthetic square waves whose loud and
 * quiet stretches are known, so the expected boundaries follow directly from their lengths. Raw
 * PCM goes in through feed_pcm after set_format. A WAV stream goes in through feed_wav with no
 * set_format call, so the format comes from its header. The WAV results must match those of the
 * same PCM fed whole.
 */
#include "segmentation/fallback_splitter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/error.h"

namespace sonorive {
namespace {

using Ranges = std::vector<std::pair<long long, long long>>;

// Interleaved 16-bit little-endian PCM: each piece is (milliseconds, amplitude) of a square wave.
std::string pcm(int rate, int channels, const std::vector<std::pair<int, int>>& pieces) {
    std::string out;
    for (const auto& [ms, amp] : pieces) {
        // Multiplying before dividing keeps whole milliseconds exact, e.g. 1000 ms at 8000 Hz
        // gives 8000 frames.
        const long frames = static_cast<long>(ms) * rate / 1000;
        for (long f = 0; f < frames; ++f) {
            // The sign flips on every frame, so each sample has magnitude amp and the RMS equals
            // amp; a zero amp gives digital silence.
            const int v = (f % 2 == 0) ? amp : -amp;
            for (int c = 0; c < channels; ++c) {
                // Low byte first, then high byte; masking the shifted int also encodes negative
                // samples in two's complement, and every channel gets the same value.
                out += static_cast<char>(v & 0xFF);
                out += static_cast<char>((v >> 8) & 0xFF);
            }
        }
    }
    return out;
}

// Emits the lowest `bytes` bytes of v, least significant first, e.g. le(16, 2) gives 0x10 0x00.
std::string le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// A WAV as FFmpeg writes it to a pipe: sizes unknown, a LIST chunk before the data.
std::string wav(int rate, int channels, const std::string& data) {
    std::string h = "RIFF" + le(0xFFFFFFFF, 4) + "WAVE";
    // The fmt chunk is 16 bytes: format 1, channels, rate, byte rate rate*channels*2 (88200 for
    // 22050 Hz stereo), block align channels*2 and 16 bits.
    h += "fmt " + le(16, 4) + le(1, 2) + le(static_cast<uint32_t>(channels), 2) +
         le(static_cast<uint32_t>(rate), 4) + le(static_cast<uint32_t>(rate * channels * 2), 4) +
         le(static_cast<uint32_t>(channels * 2), 2) + le(16, 2);
    // The reader must skip six bytes here, not five, to land on the "data" tag.
    h += "LIST" + le(5, 4) + "INFOx" + std::string(1, '\0');  // odd size: padded
    h += "data" + le(0xFFFFFFFF, 4);
    return h + data;
}

TEST(MsEnergyMeterTest, SplitsAtSilencesAndLaysTheMarginsAround) {
    struct Case {
        std::string label;
        long long keep_ms;
        Ranges expected;
    };
    // The tone runs 0-1000 ms, silence 1000-1300 ms, tone 1300-2300 ms. A 50 ms margin gives 1050
    // and 1250. With 200 ms the margins would reach 1200 and 1100, so both ends move to 1150.
    // Margins never reach before 0 or past 2300.
    const Case cases[] = {
        {"no overlap", 50, {{0, 1050}, {1250, 2300}}},
        {"overlapping margins meet in the middle", 200, {{0, 1150}, {1150, 2300}}},
        {"no margin", 0, {{0, 1000}, {1300, 2300}}},
    };
    for (const auto& c : cases) {
        MsEnergyMeter meter;
        meter.set_format(1, 8000);
        meter.feed_pcm(pcm(8000, 1, {{1000, 10000}, {300, 0}, {1000, 10000}}));
        EXPECT_EQ(meter.length_ms(), 2300);
        EXPECT_EQ(meter.split_on_silence(200, -40.0, c.keep_ms), c.expected) << c.label;
    }
}

TEST(MsEnergyMeterTest, ASilenceShorterThanTheWindowDoesNotSplit) {
    MsEnergyMeter meter;
    meter.set_format(2, 44100);
    meter.feed_pcm(pcm(44100, 2, {{500, 8000}, {150, 0}, {500, 8000}}));
    // The 150 ms gap is shorter than the 200 ms minimum, so one range covers all 1150 ms.
    EXPECT_EQ(meter.split_on_silence(200, -40.0, 0), (Ranges{{0, 1150}}));
}

TEST(MsEnergyMeterTest, DigitalSilenceIsMinusInfinityAndGivesNoChunk) {
    MsEnergyMeter meter;
    meter.set_format(1, 16000);
    meter.feed_pcm(pcm(16000, 1, {{1000, 0}}));
    EXPECT_TRUE(std::isinf(meter.overall_dbfs()) && meter.overall_dbfs() < 0);
    // Even with a threshold of minus infinity, the all-zero file counts as silent, so no range is
    // returned.
    EXPECT_TRUE(meter.split_on_silence(100, -INFINITY, 100).empty());
}

TEST(MsEnergyMeterTest, OverallLevelOfAFullScaleSquareWave) {
    MsEnergyMeter meter;
    meter.set_format(2, 48000);
    meter.feed_pcm(pcm(48000, 2, {{250, 16384}}));
    // Half of full scale gives 20*log10(0.5), about -6.02 dBFS.
    EXPECT_NEAR(meter.overall_dbfs(), 20.0 * std::log10(16384.0 / 32768.0), 1e-9);
}

TEST(MsEnergyMeterTest, WavStreamFedInAwkwardPiecesEqualsTheWholePcm) {
    // The 700 + 400 + 900 ms pieces give the 2000 ms checked below.
    const std::string data = pcm(22050, 2, {{700, 9000}, {400, 0}, {900, 5000}});
    const std::string stream = wav(22050, 2, data);
    MsEnergyMeter whole;
    whole.set_format(2, 22050);
    whole.feed_pcm(data);
    // Pieces of 1 and 3 bytes split the tags, the chunk sizes and the 4-byte stereo frames.
    // feed_wav must therefore carry partial headers and samples over to the next call.
    for (size_t step : {1u, 3u, 4093u}) {
        MsEnergyMeter meter;
        for (size_t at = 0; at < stream.size(); at += step) {
            meter.feed_wav(std::string_view(stream).substr(at, step));
        }
        EXPECT_EQ(meter.length_ms(), 2000) << step;
        EXPECT_DOUBLE_EQ(meter.overall_dbfs(), whole.overall_dbfs()) << step;
        EXPECT_EQ(meter.split_on_silence(150, -30.0, 20), whole.split_on_silence(150, -30.0, 20))
            << step;
    }
    // A window counts as silent while the loud part inside it is short enough to keep its RMS
    // under the threshold: 1 ms of the first tone, about 6 ms of the quieter second one.
    EXPECT_EQ(whole.split_on_silence(150, -30.0, 20), (Ranges{{0, 719}, {1086, 2000}}));
}

TEST(MsEnergyMeterTest, ANonWavStreamIsRefused) {
    MsEnergyMeter meter;
    // Bytes without the RIFF layout make feed_wav throw Error.
    EXPECT_THROW(meter.feed_wav("this is not a wav stream"), Error);
}

}  // namespace
}  // namespace sonorive
