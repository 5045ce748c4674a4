/*
 * Checks the pure helpers that name and describe a split's output: a source's base name and
 * lower-cased extension, the zero-filled clip and speaker names, JSON string escaping, and the
 * exact text of segments_meta.json. Each case compares a helper's result with a literal, so any
 * change in spacing, number format or line breaks fails here. The metadata text is checked with
 * both line-break styles, using the path separator of the platform the test runs on.
 */
#include "batch/output_layout.h"

#include <gtest/gtest.h>

#include "common/paths.h"

namespace sonorive {
namespace {

// Only a dot after the first character counts. So ".mp3", "..mp3" and "..." keep their whole text,
// "..a.mp3" loses ".mp3", and "trailing." loses its lone dot.
TEST(OutputLayout, BaseNameDropsOnlyTheLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"talk.mp3", "talk"},       {"a.b.c.mp4", "a.b.c"}, {"Talk.MP3", "Talk"},
        {".mp3", ".mp3"},           {"..mp3", "..mp3"},     {"...", "..."},
        {"..a.mp3", "..a"},         {"noext", "noext"},     {"trailing.", "trailing"},
        {"中文 名.wav", "中文 名"}, {"-x.mp3", "-x"},
    };
    for (const auto& [name, base] : cases) {
        EXPECT_EQ(_base_name(name), base) << name;
    }
}

// Unlike the base name, ".mp3" has no extension here, a dot in a folder name ("/x.d/noext") is
// ignored, and a trailing dot gives "." itself.
TEST(OutputLayout, ExtensionIsLowerCasedAndTakenFromTheLastComponent) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/x/Talk.MP3", ".mp3"}, {"/x/a.b.c.Mp4", ".mp4"},   {"/x.d/noext", ""},
        {"/x/.mp3", ""},         {"rel/clip.WebM", ".webm"}, {"a.", "."},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(_lower_extension(path), ext) << path;
    }
}

// Clip numbers are padded to five digits and grow past them without being cut. Speaker folders
// take a zero-based index plus one padded to two digits, so 9 gives speaker_10 and 99 gives
// speaker_100.
TEST(OutputLayout, ClipAndSpeakerNamesAreZeroFilled) {
    EXPECT_EQ(_clip_file_name(1, ".mp3"), "chunk_00001.mp3");
    EXPECT_EQ(_clip_file_name(42, ".mp4"), "chunk_00042.mp4");
    EXPECT_EQ(_clip_file_name(99999, ".wav"), "chunk_99999.wav");
    EXPECT_EQ(_clip_file_name(123456, ".wav"), "chunk_123456.wav");
    EXPECT_EQ(_clip_file_name(3, ""), "chunk_00003");
    EXPECT_EQ(_speaker_folder_name(0), "speaker_01");
    EXPECT_EQ(_speaker_folder_name(9), "speaker_10");
    EXPECT_EQ(_speaker_folder_name(99), "speaker_100");
}

TEST(OutputLayout, JsonStringsEscapeOnlyWhatJsonRequires) {
    EXPECT_EQ(_json_string("静音检测"), "\"静音检测\"");
    EXPECT_EQ(_json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(_json_string("l1\nl2\r\t\b\f"), "\"l1\\nl2\\r\\t\\b\\f\"");
    EXPECT_EQ(_json_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
    // The slash, which JSON allows to be escaped, is left as is.
    EXPECT_EQ(_json_string("/ ok"), "\"/ ok\"");
    // A stray byte would make the file unreadable; it becomes U+FFFD.
    EXPECT_EQ(_json_string("a\xff"), "\"a\xEF\xBF\xBD\"");
}

TEST(OutputLayout, SegmentsMetaIsWrittenByteForByte) {
    std::vector<ClipMeta> clips(3);
    // As the expected text shows, absent optionals leave their keys out, while an empty text
    // string still writes "text": "".
    clips[0] = {"chunk_00001.mp3", 0.0, 2.5e-06, "静音检测", std::nullopt, std::nullopt};
    clips[1] = {"speaker_02" + std::string(1, path_separator()) + "chunk_00002.mp3",
                3.52,
                12.5,
                "豆包语音识别",
                std::string("你好 \"世界\""),
                2};
    clips[2] = {"chunk_00003.mp3", 12.0, 1e16, "x", std::string(), std::nullopt};
    // The separator inside the chunk path goes through JSON escaping, so on Windows it appears as
    // a doubled backslash.
    const std::string sep = path_separator() == '\\' ? "\\\\" : "/";
    // Whole numbers keep a decimal point (0.0, 12.0), and very small or large values use exponent
    // form (2.5e-06, 1e+16).
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"chunk\": \"chunk_00001.mp3\",\n"
        "    \"start\": 0.0,\n"
        "    \"end\": 2.5e-06,\n"
        "    \"split_mode\": \"静音检测\"\n"
        "  },\n"
        "  {\n"
        "    \"chunk\": \"speaker_02" +
        sep +
        "chunk_00002.mp3\",\n"
        "    \"start\": 3.52,\n"
        "    \"end\": 12.5,\n"
        "    \"split_mode\": \"豆包语音识别\",\n"
        "    \"text\": \"你好 \\\"世界\\\"\",\n"
        "    \"speaker\": 2\n"
        "  },\n"
        "  {\n"
        "    \"chunk\": \"chunk_00003.mp3\",\n"
        "    \"start\": 12.0,\n"
        "    \"end\": 1e+16,\n"
        "    \"split_mode\": \"x\",\n"
        "    \"text\": \"\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(format_segments_meta(clips, "\n"), expected);

    // The CRLF text is the same text with every LF replaced, so the line-break argument is the
    // only thing that varies.
    std::string crlf;
    for (char c : expected) {
        if (c == '\n') {
            crlf += "\r\n";
        } else {
            crlf += c;
        }
    }
    EXPECT_EQ(format_segments_meta(clips, "\r\n"), crlf);
}

TEST(OutputLayout, EmptyListIsAnEmptyArray) {
    // No clips gives "[]" with no line breaks inside, not brackets on separate lines.
    EXPECT_EQ(format_segments_meta({}, "\n"), "[]");
}

}  // namespace
}  // namespace sonorive
