// The service's harder answers, against the loopback stand-in: bodies large enough for
// "Expect: 100-continue", a refusal before the upload has ended, utterances under a failing
// status, and header bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "doubao_service_test.h"

namespace sonorive {
namespace {

using Json = ConfigObject;
using test::json_reply;

const Json UTTERANCES = {
    {"result", {{"utterances", {{{"start_time", 0}, {"end_time", 900}, {"text", "好"}}}}}}};

// A 16 kHz mono 16-bit WAV of `seconds`, its samples a changing pattern.
std::string wav_of_seconds(int seconds) {
    const uint32_t data = static_cast<uint32_t>(seconds) * 16000u * 2u;
    auto le = [](uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                      le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
    wav.reserve(wav.size() + data);
    for (uint32_t i = 0; i < data; ++i) {
        wav += static_cast<char>((i * 2654435761u) >> 24);
    }
    return wav;
}

class DoubaoRiskyTest : public DoubaoServiceTest {
  protected:
    std::string write_audio(const std::string& name, const std::string& bytes) {
        const std::string path = join_path(test::fresh_dir("risky"), name);
        write_file_atomic(path, bytes);
        return path;
    }
};

// 90 seconds of audio make a body of about 3.8 MB: libcurl asks for "100 Continue" first, and
// the body arrives byte for byte as the whole request's JSON text.
TEST_F(DoubaoRiskyTest, LargeBodyWithExpectContinueArrivesWhole) {
    const std::string bytes = wav_of_seconds(90);
    const std::string path = write_audio("九十秒.wav", bytes);
    for (const std::string mode : {"极速版", "标准版"}) {
        const std::string key = test::unique_app_key("large");
        service().script(key, {json_reply(mode == "极速版" ? UTTERANCES : Json::object()),
                               json_reply(UTTERANCES)});
        const DoubaoResult r = transcribe_doubao_audio(path, key, token(), mode);
        ASSERT_EQ(r.segments.size(), 1u);

        const auto requests = service().requests(key);
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Expect"), "100-continue") << mode;
        Json expected = Json::object();
        expected["user"] = {{"uid", key}};
        if (mode == "极速版") {
            expected["audio"] = {{"data", base64_encode(bytes)}};
            expected["request"] = {{"model_name", "bigmodel"}, {"language", "zh"}};
        } else {
            expected["audio"] = {
                {"format", "wav"}, {"data", base64_encode(bytes)}, {"language", "zh"}};
            expected["request"] = {{"model_name", "bigmodel"}, {"show_utterances", true}};
        }
        EXPECT_TRUE(requests[0].body == expected.dump()) << mode;
        EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.dump().size()));
    }
}

// The service refuses the request as soon as it has the headers: the call ends at once with the
// refusal, with the body under the "100 Continue" threshold (being sent) or above it (held back).
TEST_F(DoubaoRiskyTest, EarlyRefusalBeforeTheUploadEnds) {
    const std::string refusal = R"({"header":{"code":45000010,"message":"invalid token"}})";
    for (const int seconds : {20, 90}) {
        const std::string key = test::unique_app_key("early");
        service().script(key, {{{"early", true}, {"status", 401}, {"body", refusal}}});
        const std::string path = write_audio("early.wav", wav_of_seconds(seconds));
        const auto started = std::chrono::steady_clock::now();
        try {
            transcribe_doubao_audio(path, key, token());
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "豆包语音识别失败 HTTP 401：" + refusal) << seconds;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        const auto requests = service().requests(key);
        ASSERT_EQ(requests.size(), 1u);
        if (seconds == 90) {
            EXPECT_TRUE(requests[0].body.empty());  // never sent
        }
    }
}

// A query answer with usable utterances succeeds whatever its status header says.
TEST_F(DoubaoRiskyTest, StandardQueryWithUtterancesUnderAFailingStatusSucceeds) {
    const std::string key = test::unique_app_key("query-status");
    service().script(
        key, {json_reply(Json::object()), json_reply(UTTERANCES, "45000001", "invalid audio")});
    const DoubaoResult r = transcribe_doubao_audio(audio(), key, token(), "标准版");
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0], (TextSegment{0.0, 0.9, "好"}));
    EXPECT_EQ(service().requests(key).size(), 2u);
}

// "X-Api-Message" in GBK (错误) reaches the message as valid UTF-8, each bad byte replaced.
TEST_F(DoubaoRiskyTest, NonUtf8StatusMessageIsReplacedNotPassedOn) {
    const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    const std::string gbk = "tLTO8w==";  // base64 of B4 ED CE F3
    const std::string submit_key = test::unique_app_key("gbk-submit");
    service().script(submit_key, {{{"status", 200},
                                   {"headers", {{"X-Api-Status-Code", "45000002"}}},
                                   {"headers_base64", {{"X-Api-Message", gbk}}},
                                   {"body", "{}"}}});
    const std::string submit = failure_of(submit_key, "标准版");
    EXPECT_EQ(submit, "豆包语音标准版提交失败：45000002 " + replaced);
    EXPECT_TRUE(is_valid_utf8(submit));

    const std::string flash_key = test::unique_app_key("gbk-flash");
    service().script(
        flash_key,
        {{{"status", 200}, {"headers_base64", {{"X-Api-Message", gbk}}}, {"body", "{}"}}});
    EXPECT_EQ(failure_of(flash_key), "豆包语音未返回有效识别结果： " + replaced);
}

}  // namespace
}  // namespace sonorive
