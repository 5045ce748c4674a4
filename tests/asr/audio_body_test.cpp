// The request body made from the file while it is sent: the same bytes as the whole request's
// JSON text with the audio's Base64 inline, however libcurl reads it and after a rewind.

#include <gtest/gtest.h>

#include <filesystem>

#include "asr/audio_body.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

std::string some_bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return out;
}

// Everything the body gives, read `piece` bytes at a time.
std::string read_all(BodySource& body, size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    while (true) {
        const size_t got = body.read(buffer.data(), piece);
        if (got == 0) {
            return out;
        }
        out.append(buffer, 0, got);
    }
}

ConfigObject request_with(const std::string& data) {
    ConfigObject r = ConfigObject::object();
    r["user"] = {{"uid", "app \"audio-x\" 用户"}};
    r["audio"] = {{"format", "wav"}, {"data", data}};
    r["request"] = {{"model_name", "bigmodel"}, {"show_utterances", true}};
    return r;
}

TEST(AudioBodyTest, SameBytesAsTheWholeTextForEverySizeAndPiece) {
    const std::string dir = test::fresh_dir("audio-body");
    // Around the 3-byte groups and the encoder's chunk of 49152 bytes.
    for (const size_t n : {0, 1, 2, 3, 4, 49151, 49152, 49153, 98304, 150001}) {
        const std::string bytes = some_bytes(n);
        const std::string path = join_path(dir, "音频 " + std::to_string(n) + ".wav");
        write_file_atomic(path, bytes);
        const std::string expected = request_with(base64_encode(bytes)).dump();
        AudioJsonBody body(request_with("audio-placeholder"), "audio-placeholder", path);
        EXPECT_EQ(body.size(), expected.size()) << n;
        for (const size_t piece : {1, 7, 16384, 1 << 20}) {
            if (piece == 1 && n > 50000) {
                continue;
            }
            body.rewind();
            EXPECT_EQ(read_all(body, piece), expected) << n << " by " << piece;
        }
    }
}

TEST(AudioBodyTest, MissingFileAndFileCutShortWhileSent) {
    const std::string dir = test::fresh_dir("audio-body-fail");
    const std::string missing = join_path(dir, "none.wav");
    try {
        AudioJsonBody body(request_with("p"), "p", missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "无法读取音频文件：" + missing);
    }

    const std::string path = join_path(dir, "short.wav");
    write_file_atomic(path, some_bytes(200000));
    AudioJsonBody body(request_with("p"), "p", path);
    std::filesystem::resize_file(to_path(path), 1000);
    try {
        read_all(body, 65536);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "读取音频文件失败（文件在上传时被改动或截短）：" + path);
    }
}

}  // namespace
}  // namespace sonorive
