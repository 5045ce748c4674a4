/*
 * Checks read_wav_header on hand-built streams: le and fmt_chunk assemble a PCM header byte by
 * byte, and PIPE_HEADER is a header with unknown sizes. The tests cover that pipe header, a file
 * header with its data size, every truncated prefix, and malformed input with its exact message.
 */
#include "media/wav_header.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"

namespace sonorive {
namespace {

// Little-endian bytes of v, lowest first: le(16, 4) gives 10 00 00 00.
std::string le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// A PCM fmt chunk with a 16-byte body; for 2 channels, 44100 Hz and 16 bits the byte rate is
// 176400 and the block align 4.
std::string fmt_chunk(int channels, int rate, int bits) {
    return "fmt " + le(16, 4) + le(1, 2) + le(static_cast<uint32_t>(channels), 2) +
           le(static_cast<uint32_t>(rate), 4) +
           le(static_cast<uint32_t>(rate * channels * bits / 8), 4) +
           le(static_cast<uint32_t>(channels * bits / 8), 2) + le(static_cast<uint32_t>(bits), 2);
}

// As FFmpeg writes to a pipe: sizes unknown, a LIST chunk of odd size (padded) before the data.
const std::string PIPE_HEADER = "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + fmt_chunk(2, 44100, 16) +
                                "LIST" + le(5, 4) + "INFOx" + std::string(1, '\0') + "data" +
                                le(0xFFFFFFFF, 4);

TEST(WavHeaderTest, PipeHeaderGivesFormatAndNoDataSize) {
    // The two bytes after the header are samples: data_offset ends at the header, and the unknown
    // size gives no data_bytes.
    const auto h = read_wav_header(PIPE_HEADER + "\x01\x02");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sample_rate, 44100);
    EXPECT_EQ(h->data_offset, PIPE_HEADER.size());
    EXPECT_FALSE(h->data_bytes);
}

TEST(WavHeaderTest, FileHeaderGivesTheDeclaredDataSize) {
    // A RIFF size of 36 + 6 covers the WAVE id, both chunks and the samples; the data then starts
    // at 12 + 24 + 8 = 44.
    const std::string header =
        "RIFF" + le(36 + 6, 4) + "WAVE" + fmt_chunk(1, 16000, 16) + "data" + le(6, 4);
    const auto h = read_wav_header(header + std::string(6, '\0'));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->channels, 1);
    EXPECT_EQ(h->sample_rate, 16000);
    EXPECT_EQ(h->data_offset, 44u);
    EXPECT_EQ(h->data_bytes, 6u);
}

// A prefix gives an empty result rather than an exception, meaning more bytes are needed.
TEST(WavHeaderTest, EveryShorterPrefixAsksForMore) {
    for (size_t n = 0; n < PIPE_HEADER.size(); ++n) {
        EXPECT_FALSE(read_wav_header(std::string_view(PIPE_HEADER).substr(0, n))) << n;
    }
    EXPECT_TRUE(read_wav_header(PIPE_HEADER));
}

TEST(WavHeaderTest, MalformedStreamsAreRefused) {
    const std::string riff = "RIFF" + le(0xFFFFFFFF, 4) + "WAVE";
    const struct {
        std::string label;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"not a wav", "this is not a wav stream", "解码输出不是 WAV"},
        {"data before fmt", riff + "data" + le(4, 4), "WAV 缺少格式块"},
        {"short fmt", riff + "fmt " + le(8, 4) + std::string(8, '\0') + "data", "WAV 格式块无效"},
        {"8-bit samples", riff + fmt_chunk(1, 8000, 8) + "data" + le(4, 4), "WAV 不是 16 位 PCM"},
        {"no channels", riff + fmt_chunk(0, 8000, 16) + "data" + le(4, 4), "音频格式无效"},
    };
    // Each case must throw an Error whose message matches exactly.
    for (const auto& c : cases) {
        try {
            (void)read_wav_header(c.bytes);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.label;
        }
    }
}

}  // namespace
}  // namespace sonorive
