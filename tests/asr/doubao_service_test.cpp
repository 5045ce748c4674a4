// The client against a real HTTPS server on the loopback interface (the stand-in for the service
// with a throw-away CA), reached through SONORIVE_DOUBAO_HOST and SONORIVE_DOUBAO_CA_FILE as a
// private gateway would be.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <regex>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "doubao_service_test.h"

namespace sonorive {
namespace {

using Json = ConfigObject;
using test::json_reply;

// Lower-case names of the headers the client is expected to send. six_of matches against them
// without regard to case, so their order here does not matter.
const std::vector<std::string> SIX = {"x-api-app-key",    "x-api-access-key", "x-api-resource-id",
                                      "x-api-request-id", "x-api-sequence",   "content-type"};

// A flash answer with two utterances timed in milliseconds. The tests expect seconds, so 120
// becomes 0.12 and 3300 becomes 3.3.
const Json UTTERANCES = {{"result",
                          {{"text", "你好世界"},
                           {"utterances",
                            {{{"start_time", 120}, {"end_time", 1800}, {"text", "你好"}},
                             {{"start_time", 2000}, {"end_time", 3300}, {"text", "世界"}}}}}},
                         {"audio_info", {{"duration", 3500}}}};

// Keys come in the order the object yields them, so comparing with a fixed list checks the order
// in which the client wrote the body's fields.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) {
        keys.push_back(k);
    }
    return keys;
}

// Our six headers as they arrived, in the order they arrived (the others left out).
std::vector<std::pair<std::string, std::string>> six_of(const test::CapturedRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : r.headers) {
        // Matching uses the lower-cased name, but the pair keeps the name as sent, so the
        // comparison below also checks spelling and case.
        const std::string lower = to_lower_ascii(name);
        if (std::find(SIX.begin(), SIX.end(), lower) != SIX.end()) {
            out.emplace_back(name, value);
        }
    }
    return out;
}

// One flash recognition from end to end: the parsed result, the log line, and the exact HTTP
// request the server captured.
TEST_F(DoubaoServiceTest, FlashRecognitionAndTheRequestAsSent) {
    const std::string key = test::unique_app_key("flash-ok");
    service().script(key, {json_reply(UTTERANCES)});
    std::vector<std::string> log;
    const DoubaoResult r = transcribe_doubao_audio(audio(), key, token(), "极速版", "", "zh",
                                                   [&](const std::string& l) { log.push_back(l); });

    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[0], (TextSegment{0.12, 1.8, "你好"}));
    EXPECT_EQ(r.segments[1], (TextSegment{2.0, 3.3, "世界"}));
    // The raw answer is handed back whole, and flash mode produces no word list.
    EXPECT_EQ(r.answer, UTTERANCES);
    EXPECT_FALSE(r.words.has_value());
    EXPECT_EQ(log, std::vector<std::string>{
                       "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo"});

    const auto requests = service().requests(key);
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(req.header("Host"), service().host());
    const auto six = six_of(req);
    ASSERT_EQ(six.size(), 6u);
    // The request id is the fourth of the six in arrival order. It is random, so it is read from
    // the request and checked against the version-4 UUID form rather than a fixed value.
    const std::string request_id = six[3].second;
    EXPECT_TRUE(std::regex_match(
        request_id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"X-Api-App-Key", key},
        {"X-Api-Access-Key", token()},
        {"X-Api-Resource-Id", "volc.bigasr.auc_turbo"},
        {"X-Api-Request-Id", request_id},
        {"X-Api-Sequence", "-1"},
        {"Content-Type", "application/json"},
    };
    // Comparing the whole vector checks names, values and the order in which the headers arrived.
    EXPECT_EQ(six, expected);

    const Json body = Json::parse(req.body);
    // The flash body carries only the audio data and puts the language under request, not under
    // audio.
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"user", "audio", "request"}));
    EXPECT_EQ(body["user"], (Json{{"uid", key}}));
    EXPECT_EQ(keys_of(body["audio"]), std::vector<std::string>{"data"});
    // Decoding the Base64 must give back the file's bytes exactly, RIFF prefix included.
    EXPECT_EQ(test::decode_base64(body["audio"]["data"].get<std::string>()), audio_bytes());
    EXPECT_EQ(keys_of(body["request"]), (std::vector<std::string>{"model_name", "language"}));
    EXPECT_EQ(body["request"]["model_name"], "bigmodel");
    EXPECT_EQ(body["request"]["language"], "zh");
}

TEST_F(DoubaoServiceTest, StandardSubmitThenQueriesWhileProcessingAndQueued) {
    const std::string key = test::unique_app_key("standard-ok");
    // Four replies in order: the submit is accepted, two queries report processing and queued so
    // polling must go on, and the fourth carries the utterances.
    service().script(key, {json_reply(Json::object(), "20000000", "OK"),
                           json_reply({{"result", Json::object()}}, "20000001", "Processing"),
                           json_reply(Json::object(), "20000002", "Queued"),
                           json_reply(UTTERANCES, "20000000", "OK")});
    std::vector<std::string> log;
    const auto http = make_https_client(HttpsOptions{doubao_ca_file()});
    const auto started = std::chrono::steady_clock::now();
    // The trailing 0.5 is the pause between queries, and the check on waited below relies on it.
    const DoubaoResult r = _transcribe_doubao_standard(
        *http, audio(), token(), "volc.bigasr.auc", key, "zh",
        [&](const std::string& l) { log.push_back(l); }, 0.5);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[1].text, "世界");
    EXPECT_GE(waited, 1.0);  // two pauses of 0.5 s
    EXPECT_EQ(log, (std::vector<std::string>{
                       "[DOUBAO] 提交豆包语音（标准版）：resource_id=volc.bigasr.auc",
                       "[DOUBAO] 标准版任务已提交，开始轮询结果…"}));

    const auto requests = service().requests(key);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/v3/auc/bigmodel/submit");
    const std::string request_id = requests[0].header("X-Api-Request-Id").value_or("");
    EXPECT_EQ(request_id.size(), 36u);
    // Every query goes to the query endpoint with an empty JSON object as its body and repeats the
    // submit's six headers unchanged, request id included.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/api/v3/auc/bigmodel/query");
        EXPECT_EQ(requests[i].body, "{}");
        EXPECT_EQ(six_of(requests[i]), six_of(requests[0]));  // the same request id throughout
    }
    EXPECT_EQ(requests[0].header("X-Api-Request-Id"), requests[3].header("X-Api-Request-Id"));

    const Json body = Json::parse(requests[0].body);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"user", "audio", "request"}));
    // Unlike flash, the standard submit names the format, puts the language inside audio, and asks
    // for utterances under request.
    EXPECT_EQ(keys_of(body["audio"]), (std::vector<std::string>{"format", "data", "language"}));
    EXPECT_EQ(body["audio"]["format"], "wav");
    EXPECT_EQ(body["audio"]["language"], "zh");
    EXPECT_EQ(test::decode_base64(body["audio"]["data"].get<std::string>()), audio_bytes());
    EXPECT_EQ(keys_of(body["request"]),
              (std::vector<std::string>{"model_name", "show_utterances"}));
    EXPECT_EQ(body["request"]["show_utterances"], true);
}

TEST_F(DoubaoServiceTest, EveryFailureWithItsMessage) {
    // Each case gives the scripted replies, the expected message (empty when the call must
    // succeed) and how many requests the server must see before the client stops.
    struct Case {
        std::string label;
        std::string mode;
        std::vector<Json> replies;
        std::string message;
        size_t requests;
    };
    const Json accepted = json_reply(Json::object(), "20000000", "OK");
    // The only utterance's text is a single space, so no usable segment results.
    const Json empty_texts = {
        {"result", {{"utterances", {{{"start_time", 0}, {"end_time", 900}, {"text", " "}}}}}}};
    // Bodies quoted in HTTP errors are trimmed, but a body that is not JSON is quoted as it came,
    // leading space and newline included. An empty status message leaves no trailing space. The
    // last two cases show that a missing status header and an odd flash status do not fail the
    // call when utterances are usable.
    const Case cases[] = {
        {"flash: HTTP error",
         "极速版",
         {{{"status", 401},
           {"body", "  鉴权失败：Invalid X-Api-Access-Key \n"},
           {"content_type", "text/plain; charset=utf-8"}}},
         "豆包语音识别失败 HTTP 401：鉴权失败：Invalid X-Api-Access-Key",
         1},
        {"flash: not JSON",
         "极速版",
         {{{"status", 200}, {"body", " <html>busy</html>\n"}, {"content_type", "text/html"}}},
         "豆包语音返回不是 JSON： <html>busy</html>\n",
         1},
        {"flash: no usable utterance",
         "极速版",
         {json_reply(empty_texts, "20000003", "silence")},
         "豆包语音未返回有效识别结果：20000003 silence",
         1},
        {"submit: HTTP error",
         "标准版",
         {{{"status", 500}, {"body", "internal error"}}},
         "豆包语音标准版提交失败 HTTP 500：internal error",
         1},
        {"submit: status refused",
         "标准版",
         {json_reply(Json::object(), "45000001", "bad request")},
         "豆包语音标准版提交失败：45000001 bad request",
         1},
        {"submit: status refused, no message",
         "标准版",
         {json_reply(Json::object(), "45000001", "")},
         "豆包语音标准版提交失败：45000001",
         1},
        {"query: HTTP error",
         "标准版",
         {accepted, {{"status", 503}, {"body", "overloaded"}}},
         "豆包语音标准版查询失败 HTTP 503：overloaded",
         2},
        {"query: not JSON",
         "标准版",
         {accepted, {{"status", 200}, {"body", "not json"}}},
         "豆包语音标准版查询返回不是 JSON：not json",
         2},
        {"query: failing status without utterances",
         "标准版",
         {accepted, json_reply({{"result", Json::object()}}, "45000292", "quota exceeded")},
         "豆包语音标准版查询失败：45000292 quota exceeded",
         2},
        {"query: no usable utterance at the first answer that holds utterances",
         "标准版",
         {accepted, json_reply(empty_texts, "20000000", "")},
         "豆包语音未返回有效识别结果：20000000 未返回有效识别段",
         2},
        {"submit without a status header is accepted",
         "标准版",
         {json_reply(Json::object(), "", ""), json_reply(UTTERANCES, "", "")},
         "",
         2},
        {"flash: usable utterances whatever the status says",
         "极速版",
         {json_reply(UTTERANCES, "55000000", "odd")},
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh app key per case gives each case its own script and reply counter on the server,
        // so no case consumes another's replies.
        const std::string key = test::unique_app_key("failure");
        service().script(key, c.replies);
        const std::string message = failure_of(key, c.mode);
        EXPECT_EQ(message, c.message);
        // The token must never appear in any message.
        EXPECT_EQ(message.find(token()), std::string::npos);
        // The request count shows the client stopped at the failing reply instead of retrying.
        EXPECT_EQ(service().requests(key).size(), c.requests);
    }
}

TEST_F(DoubaoServiceTest, StandardQueryGivesUpAfterTheDeadline) {
    const std::string key = test::unique_app_key("deadline");
    // After the submit, every query gets the processing reply, because the server repeats the last
    // reply once the list runs out.
    service().script(key, {json_reply(Json::object()),
                           json_reply({{"result", Json::object()}}, "20000001", "Processing")});
    // Time moves only when the client pauses: 31 s per pause reaches the 30 s deadline at once.
    std::chrono::steady_clock::time_point now{};
    PollClock clock{[&] { return now; },
                    [&](std::chrono::duration<double>) { now += std::chrono::seconds(31); }};
    const auto http = make_https_client(HttpsOptions{doubao_ca_file()});
    try {
        // Timing comes from the injected clock, so no real waiting happens between queries. No log
        // callback is given.
        _transcribe_doubao_standard(*http, audio(), token(), "r", key, "zh", {}, 2.0, 1.0, clock);
        ADD_FAILURE() << "no time-out";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "豆包语音标准版查询超时。");
    }
    EXPECT_EQ(service().requests(key).size(), 3u);  // submit, a query before and one after
}

TEST_F(DoubaoServiceTest, LongBodiesAreCutAt1200CharactersNeverInsideOne) {
    const std::string key = test::unique_app_key("long");
    std::string chinese;
    // 1500 characters of three UTF-8 bytes each, longer than the 1200-character limit.
    for (int i = 0; i < 1500; ++i) {
        chinese += i % 2 == 0 ? "错" : "误";
    }
    service().script(key, {{{"status", 500}, {"body", "  " + chinese + "  "}},
                           {{"status", 200}, {"body", "  " + chinese}}});
    // {body} is trimmed first, {text} is not.
    EXPECT_EQ(failure_of(key), "豆包语音识别失败 HTTP 500：" + chinese.substr(0, 1200 * 3));
    // Here the two leading spaces count toward the 1200, which leaves 1198 Chinese characters.
    EXPECT_EQ(failure_of(key), "豆包语音返回不是 JSON：  " + chinese.substr(0, 1198 * 3));
}

TEST_F(DoubaoServiceTest, BodyTextIsDecodedForTheMessage) {
    const std::string key = test::unique_app_key("charset");
    // The 502 body is converted from the charset that its content type names.
    service().script(key, {{{"status", 502},
                            {"body_base64", "1tDOxLTtzvM="},  // 中文错误 in GBK
                            {"content_type", "text/plain; charset=gbk"}},
                           {{"status", 200}, {"body_base64", "5Lit/25vdA=="}}});  // 中, 0xFF, "not"
    EXPECT_EQ(failure_of(key), "豆包语音识别失败 HTTP 502：中文错误");
    // The invalid byte becomes U+FFFD, encoded as EF BF BD, and the rest is kept.
    EXPECT_EQ(failure_of(key), "豆包语音返回不是 JSON：中\xef\xbf\xbdnot");
}

// Under wine, Schannel enforces only the trust anchors it is given explicitly; there this test is
// meaningful because the CA file names another CA. (Linux also refuses without a CA file: see the
// POSIX test.)
TEST_F(DoubaoServiceTest, CertificateFromAnUnknownCaIsRefusedBeforeAnyRequest) {
    // Points the client at a CA file that names a different CA for this test, so the handshake
    // must fail before anything is sent.
    const test::UsingFakeDoubao other(service(), service().other_ca_file());
    const std::string key = test::unique_app_key("unknown-ca");
    service().script(key, {json_reply(UTTERANCES)});
    // Any failure will do here. What matters is that it happens before a request and leaves the
    // token out.
    const std::string message = failure_of(key);
    EXPECT_NE(message, "");
    EXPECT_EQ(message.find(token()), std::string::npos);
    EXPECT_TRUE(service().requests(key).empty()) << message;
}

TEST_F(DoubaoServiceTest, HostNameIsVerified) {
    // The certificate names localhost; 127.0.0.1 is the same server under a name it does not
    // carry.
    const std::string port = service().host().substr(service().host().find(':'));
    const test::ScopedEnv host("SONORIVE_DOUBAO_HOST", "127.0.0.1" + port);
    const std::string key = test::unique_app_key("wrong-name");
    service().script(key, {json_reply(UTTERANCES)});
    EXPECT_THROW(transcribe_doubao_audio(audio(), key, token()), Error);
    EXPECT_TRUE(service().requests(key).empty());
}

TEST_F(DoubaoServiceTest, NetworkFailuresAndSilentServersEndTheCall) {
    {
        // Port 1 on localhost, where the connection is expected to fail, which must surface as a
        // network failure.
        const test::ScopedEnv host("SONORIVE_DOUBAO_HOST", "localhost:1");
        try {
            transcribe_doubao_audio(audio(), "app", token());
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("网络请求失败：", 0), 0u) << e.what();
        }
    }
    // An answer that does not come within the time-out (1 s here, 600 s in use).
    const std::string key = test::unique_app_key("silent");
    // The server holds this answer for 10 s, well past the 1 s time-out passed below.
    service().script(key, {{{"status", 200}, {"body", "{}"}, {"delay_ms", 10000}}});
    const auto http = make_https_client(HttpsOptions{doubao_ca_file()});
    const auto started = std::chrono::steady_clock::now();
    try {
        // The lower-level POST is called directly so that its last argument, the time-out, can be
        // 1 s.
        _doubao_post_json(*http, DOUBAO_FLASH_ENDPOINT(),
                          _doubao_headers(key, token(), "r", _new_request_id()), Json::object(), 1);
        ADD_FAILURE() << "no time-out";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("网络请求超时：", 0), 0u) << e.what();
    }
    // Finishing well under the 10 s delay shows the client gave up on its own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

}  // namespace
}  // namespace sonorive
