/*
 * Pins the exact output of the text helpers: number formatting, Unicode trimming, UTF-8 checking
 * and lossy decoding, code-point truncation, Base64, line splitting and UTF-16 conversion. Each
 * test lists inputs beside the exact bytes expected. A change to any helper's rounding,
 * replacement or boundary rule therefore fails on a named case.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonorive {
namespace {

TEST(TextTest, ShortestDoubleKeepsAFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases mark where the notation switches: 1e15 stays fixed while 1e16 takes an exponent,
    // and 0.0001 stays fixed while 1e-05 does not. Integral values gain ".0". Otherwise the
    // shortest digits that read back to the same double are kept, as 0.1 + 0.2 shows.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.5, "12.5"},
        {3.52, "3.52"},
        {2.5e-06, "2.5e-06"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {100.0, "100.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_shortest_double(c.value), c.text);
    }
}

TEST(TextTest, FixedThreeDecimals) {
    EXPECT_EQ(format_fixed(1.23456, 3), "1.235");
    EXPECT_EQ(format_fixed(0.0, 3), "0.000");
    EXPECT_EQ(format_fixed(3.5, 3), "3.500");
    // A negative value that rounds to zero prints without a minus sign, unlike
    // format_shortest_double, which keeps "-0.0".
    EXPECT_EQ(format_fixed(-0.0001, 3), "0.000");
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpace) {
    // Multi-byte Unicode spaces at either end go along with ASCII blanks, while blanks inside the
    // text stay; a text of blanks only trims to empty.
    EXPECT_EQ(trim_unicode("\u3000 标准版\t\n"), "标准版");
    EXPECT_EQ(trim_unicode("\xc2\xa0x y\xe2\x80\x83"), "x y");
    EXPECT_EQ(trim_unicode(" \u3000 "), "");
    EXPECT_EQ(trim_unicode("a"), "a");
}

TEST(TextTest, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("中文 ok"));
    EXPECT_FALSE(is_valid_utf8("\xff\n"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));      // cut short
}

TEST(TextTest, SafeDecodeChain) {
    EXPECT_EQ(safe_decode("\xe4\xb8\xad"), "中");
    // These bytes are not valid UTF-8, yet a later step of the chain is expected to turn them into
    // two Chinese characters.
    EXPECT_EQ(safe_decode("\xd6\xd0\xce\xc4"), "中文");
    // When no earlier step accepts the bytes, 0xFF becomes code point U+00FF, encoded as C3 BF,
    // and the newline passes through unchanged.
    EXPECT_EQ(safe_decode("\xff\n"), "\xc3\xbf\n");
}

TEST(TextTest, LossyDecodeReplacesEachIllFormedPart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    // A truncated sequence counts as one replacement, while bytes that can never begin a valid
    // sequence each get their own. That is why the surrogate yields three and the overlong pair
    // two.
    const Case cases[] = {
        {"中文 ok", "中文 ok"},
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"\xe4\xb8"
         "x",
         r + "x"},                    // a cut sequence is one part
        {"\xe4\xb8", r},              // also at the end
        {"\xed\xa0\x80", r + r + r},  // a surrogate: no valid start of two bytes
        {"\xf0\x9f\x98", r},          // three bytes of a four-byte sequence
        {"\xc0\xaf", r + r},          // overlong lead byte
        {"\x80\x80中", r + r + "中"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    }
}

TEST(TextTest, FirstCodePointsNeverCutsASequence) {
    EXPECT_EQ(first_code_points("豆包语音", 2), "豆包");
    // The four-byte character counts as one code point, so two code points take five bytes here.
    EXPECT_EQ(first_code_points("a𝄞b", 2), "a𝄞");
    EXPECT_EQ(first_code_points("短", 1200), "短");
    EXPECT_EQ(first_code_points("", 3), "");
    // An invalid byte still counts as one code point and is kept as is, not replaced.
    EXPECT_EQ(first_code_points("x\xffy", 2), "x\xff");
}

TEST(TextTest, Base64WithPadding) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    // Bytes above 0x7F and a zero byte encode like any other; five bytes leave one padding sign.
    EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00\x3e\x3f", 5)), "//4APj8=");
}

TEST(TextTest, SplitLinesAtLfCrAndCrLf) {
    // CR directly before LF forms one break, so the text gives four lines and no empty one between
    // a and b.
    const auto lines = split_lines_any("a\r\nb\rc\nd");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(lines[3], "d");
}

TEST(TextTest, Utf16RoundTrip) {
    const std::string s = "中文 𝄞 a";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
    // A character outside the Basic Multilingual Plane becomes a surrogate pair, two UTF-16 units.
    EXPECT_EQ(utf8_to_utf16("𝄞").size(), 2u);
}

}  // namespace
}  // namespace sonorive
