// The client's own rules without a network: reading answers, headers, request ids, the language
// and the standard mode's polling, driven through a scripted HTTP client.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

using Json = ConfigObject;

// Returns what() of a sonorive Error thrown by f, or "<no error>" if f returns normally.
// Exceptions of any other type are not caught and fail the test through gtest.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(DoubaoParseTest, UtterancesAndWords) {
    struct Case {
        std::string label;
        std::string answer;
        std::vector<TextSegment> segments;
        std::vector<TextSegment> words;  // empty: no word list
    };
    // Times arrive in milliseconds and come out in seconds: 2500.5 becomes 2.5005. Text times are
    // parsed with blanks, exponent and plus sign allowed ("1e3" gives 1.0), while "inf", booleans
    // and arrays make the time unreadable. A missing start reads as 0 and a missing end as the
    // start. Utterance texts are trimmed, but word texts are not. A word whose end precedes its
    // start keeps its start as its end (300/200 gives 0.3/0.3), whereas such an utterance is
    // dropped. A word with only blanks in its text is dropped.
    const Case cases[] = {
        {"numbers in milliseconds",
         R"({"result":{"utterances":[{"start_time":120,"end_time":1800,"text":"你好"},
                                      {"start_time":2000,"end_time":2500.5,"text":"世界"}]}})",
         {{0.12, 1.8, "你好"}, {2.0, 2.5005, "世界"}},
         {}},
        {"times as text",
         R"({"result":{"utterances":[{"start_time":"500","end_time":" 1250.5 ","text":"a"},
                                      {"start_time":"1e3","end_time":"+2000","text":"b"}]}})",
         {{0.5, 1.2505, "a"}, {1.0, 2.0, "b"}},
         {}},
        {"texts trimmed, ideographic space included",
         R"({"result":{"utterances":[{"start_time":0,"end_time":10,"text":"　 你好\t"}]}})",
         {{0.0, 0.01, "你好"}},
         {}},
        {"no start means 0, no end means the start",
         R"({"result":{"utterances":[{"end_time":700,"text":"a"},{"start_time":900,"text":"b"}]}})",
         {{0.0, 0.7, "a"}, {0.9, 0.9, "b"}},
         {}},
        {"null start skips the utterance with its words",
         R"({"result":{"utterances":[
             {"start_time":null,"end_time":500,"text":"x","words":[{"start_time":0,"end_time":1,"text":"x"}]},
             {"start_time":600,"end_time":900,"text":"y"}]}})",
         {{0.6, 0.9, "y"}},
         {}},
        {"unreadable times skip",
         R"({"result":{"utterances":[{"start_time":"abc","end_time":5,"text":"a"},
                                      {"start_time":true,"end_time":5,"text":"b"},
                                      {"start_time":"inf","end_time":5,"text":"c"},
                                      {"start_time":[1],"end_time":5,"text":"d"},
                                      {"start_time":1,"end_time":"2","text":"e"}]}})",
         {{0.001, 0.002, "e"}},
         {}},
        {"end before start gives no segment, its words count",
         R"({"result":{"utterances":[{"start_time":900,"end_time":500,"text":"反",
             "words":[{"start_time":900,"end_time":950,"text":"反"}]},
             {"start_time":1000,"end_time":1200,"text":"正"}]}})",
         {{1.0, 1.2, "正"}},
         {{0.9, 0.95, "反"}}},
        {"empty text gives no segment, its words count; words keep their blanks",
         R"({"result":{"utterances":[{"start_time":0,"end_time":800,"text":"  ",
             "words":[{"start_time":0,"end_time":300,"text":" 你 "},
                      {"start_time":300,"end_time":200,"text":"好"},
                      {"start_time":400,"end_time":500,"text":"   "},
                      {"start_time":"x","end_time":500,"text":"坏"},
                      "not an object",
                      {"start_time":600,"text":"啊"}]},
             {"start_time":1000,"end_time":1500,"text":"句子","words":[]}]}})",
         {{1.0, 1.5, "句子"}},
         {{0.0, 0.3, " 你 "}, {0.3, 0.3, "好"}, {0.6, 0.6, "啊"}}},
        {"an utterance that is no object is skipped",
         R"({"result":{"utterances":["x",7,null,{"start_time":1,"end_time":2,"text":"ok"}]}})",
         {{0.001, 0.002, "ok"}},
         {}},
        {"a text of another type reads as empty",
         R"({"result":{"utterances":[{"start_time":1,"end_time":2,"text":12},
                                      {"start_time":3,"end_time":4,"text":"ok"}]}})",
         {{0.003, 0.004, "ok"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DoubaoResult r = _parse_doubao_result(Json::parse(c.answer));
        ASSERT_EQ(r.segments.size(), c.segments.size());
        for (size_t i = 0; i < r.segments.size(); ++i) {
            EXPECT_DOUBLE_EQ(r.segments[i].start, c.segments[i].start) << i;
            EXPECT_DOUBLE_EQ(r.segments[i].end, c.segments[i].end) << i;
            EXPECT_EQ(r.segments[i].text, c.segments[i].text) << i;
        }
        // An empty expected list requires that no word list is present at all, not an empty one.
        // So an answer whose words are all skipped, or are given as [], must leave r.words unset.
        EXPECT_EQ(r.words.has_value(), !c.words.empty());
        if (r.words) {
            ASSERT_EQ(r.words->size(), c.words.size());
            for (size_t i = 0; i < c.words.size(); ++i) {
                EXPECT_DOUBLE_EQ((*r.words)[i].start, c.words[i].start) << i;
                EXPECT_DOUBLE_EQ((*r.words)[i].end, c.words[i].end) << i;
                EXPECT_EQ((*r.words)[i].text, c.words[i].text) << i;
            }
        }
        // The parsed answer is returned unchanged alongside the segments, whatever was skipped.
        EXPECT_EQ(r.answer, Json::parse(c.answer));
    }
}

TEST(DoubaoParseTest, NoUsableUtteranceNamesTheCodeAndMessage) {
    struct Case {
        std::string label;
        std::string answer;
        std::string header_code;
        std::string header_message;
        std::string message;
    };
    // This is a member fragment without braces, so cases can append code and message members
    // before closing the object. Both of its utterances have texts that trim to nothing.
    const std::string empty_texts =
        R"("result":{"utterances":[{"start_time":0,"end_time":5,"text":""},{"text":" "}]})";
    // The answer's own code or error_code takes precedence over the header's code. A zero, false,
    // null or empty value counts as absent and falls back to the header's value. With no message
    // anywhere, a fixed default text fills the gap. A missing result, an empty result, null
    // utterances or an empty object still count as "no usable result", while a result or
    // utterances of the wrong type gives the format error instead.
    const Case cases[] = {
        {"nothing to name", "{" + empty_texts + "}", "", "",
         "豆包语音未返回有效识别结果： 未返回有效识别段"},
        {"the header's code and message", "{" + empty_texts + "}", "20000003", "silence",
         "豆包语音未返回有效识别结果：20000003 silence"},
        {"the answer's code wins, an integer in decimal",
         "{" + empty_texts + R"(,"code":45000001,"message":"无效音频"})", "20000000", "OK",
         "豆包语音未返回有效识别结果：45000001 无效音频"},
        {"a zero code and an empty message count as nothing",
         "{" + empty_texts + R"(,"code":0,"error_code":"E7","message":""})", "20000000", "OK",
         "豆包语音未返回有效识别结果：E7 OK"},
        {"false and null count as nothing",
         "{" + empty_texts + R"(,"code":false,"error_code":null})", "", "",
         "豆包语音未返回有效识别结果： 未返回有效识别段"},
        {"no result at all", R"({"code":"1001"})", "", "",
         "豆包语音未返回有效识别结果：1001 未返回有效识别段"},
        {"empty result", R"({"result":{}})", "", "",
         "豆包语音未返回有效识别结果： 未返回有效识别段"},
        {"null utterances", R"({"result":{"utterances":null}})", "", "m",
         "豆包语音未返回有效识别结果： m"},
        {"an empty text as result", R"({"result":""})", "c", "",
         "豆包语音未返回有效识别结果：c 未返回有效识别段"},
        {"an empty object as utterances", R"({"result":{"utterances":{}}})", "", "",
         "豆包语音未返回有效识别结果： 未返回有效识别段"},
        {"a result of another type", R"({"result":"busy"})", "", "",
         "豆包语音返回的数据格式不正确：result 不是对象"},
        {"utterances of another type", R"({"result":{"utterances":"abc"}})", "", "",
         "豆包语音返回的数据格式不正确：utterances 不是数组"},
        {"words of another type",
         R"({"result":{"utterances":[{"start_time":0,"end_time":5,"text":"a","words":"w"}]}})", "",
         "", "豆包语音返回的数据格式不正确：words 不是数组"},
        {"an answer that is no object", R"([1,2])", "", "",
         "豆包语音返回的数据格式不正确：应答不是 JSON 对象"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] {
                      _parse_doubao_result(Json::parse(c.answer), c.header_code, c.header_message);
                  }),
                  c.message)
            << c.label;
    }
}

// Only the extension of the last path component counts, compared without case, and opus maps to
// ogg. With no extension, an unknown one, a leading-dot name such as ".wav", "..mp3" or a trailing
// dot, the format falls back to wav.
TEST(DoubaoParseTest, AudioFormatFromTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.wav", "wav"},     {"b.MP3", "mp3"},        {"c.m4a", "m4a"},
        {"d.aac", "aac"},     {"e.ogg", "ogg"},        {"f.opus", "ogg"},
        {"g.pcm", "pcm"},     {"h.FLAC", "flac"},      {"i.mp4", "wav"},
        {"noext", "wav"},     {".wav", "wav"},         {"..mp3", "wav"},
        {"x.tar.mp3", "mp3"}, {"dir.mp3/clip", "wav"}, {"dir/.hidden.ogg", "ogg"},
        {"trailing.", "wav"},
    };
    for (const auto& [path, format] : cases) {
        EXPECT_EQ(_guess_audio_format(path), format) << path;
    }
}

TEST(DoubaoParseTest, LanguageNormalised) {
    // An absent or empty language becomes zh, but blanks only give an empty string. Values are
    // trimmed and lowercased, and the Chinese names for auto, Mandarin and English map to auto, zh
    // and en.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "zh"}, {"", "zh"},         {"   ", ""},
        {"自动", "auto"},     {" AUTO ", "auto"}, {"中文（普通话）", "zh"},
        {"英文", "en"},       {"EN-us", "en-us"}, {"ja", "ja"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(_normalize_language(in), out) << in.value_or("<absent>");
    }
}

TEST(DoubaoParseTest, HeadersInOrderAndUnsendableValuesRefusedWithoutShowingThem) {
    // Values go out as given, with the blanks around " app " kept. The order is fixed: app key,
    // access key, resource id, request id, sequence -1, then the content type.
    const auto h = _doubao_headers(" app ", "tok en", "volc.bigasr.auc", "rid");
    const std::vector<HttpHeader> expected{
        {"X-Api-App-Key", " app "},
        {"X-Api-Access-Key", "tok en"},
        {"X-Api-Resource-Id", "volc.bigasr.auc"},
        {"X-Api-Request-Id", "rid"},
        {"X-Api-Sequence", "-1"},
        {"Content-Type", "application/json"},
    };
    EXPECT_EQ(h, expected);

    // The token carries CR LF plus a would-be header line. The expected message names the field
    // but does not contain the token itself.
    const std::string secret = "sec\r\nX-Injected: 1";
    const std::string message = error_of([&] { _doubao_headers("app", secret, "r", "id"); });
    EXPECT_EQ(message, "Access Token 含有不能放入 HTTP 请求头的字符（如换行），请重新填写。");
    // An rfind with position 0 returning 0 checks that the message starts with the field's name.
    // Both a newline and DEL (0x7f) are refused.
    EXPECT_EQ(error_of([&] { _doubao_headers("a\nb", "t", "r", "id"); }).rfind("APP ID ", 0), 0u);
    EXPECT_EQ(error_of([&] { _doubao_headers("a", "t", "r\x7f", "id"); }).rfind("Resource ID ", 0),
              0u);
}

// A value made only of blanks or tabs is an error naming its field, not an empty header quietly
// left out.
TEST(DoubaoParseTest, BlankOnlyHeaderValuesAreRefusedNotDropped) {
    struct Case {
        std::string app, token, resource, named;
    };
    const Case cases[] = {
        {" ", "tok", "r", "APP ID"},
        {"app", "  \t ", "r", "Access Token"},
        {"app", "tok", "\t", "Resource ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] { _doubao_headers(c.app, c.token, c.resource, "id"); }),
                  c.named + " 只有空白字符，无法放入 HTTP 请求头，请重新填写。")
            << c.named;
    }
    // Blanks around a value travel as they are.
    EXPECT_EQ(_doubao_headers(" app ", "tok", "r", "id")[0].value, " app ");
}

TEST(DoubaoParseTest, RequestIdsAreRandomVersionFourUuids) {
    // The form is a version-4 UUID in lowercase: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = _new_request_id();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // All 2000 ids must differ, so the set holds exactly 2000 entries.
    EXPECT_EQ(seen.size(), 2000u);
}

// The body is decoded with the charset of a lowercase content-type header. A quoted charset value
// followed by more parameters still works. With no charset, the body is read as UTF-8 and an
// invalid byte becomes U+FFFD (EF BF BD), with the valid text before it kept.
TEST(DoubaoParseTest, BodyTextByTheDeclaredCharacterSet) {
    auto text = [](std::string body, std::string type) {
        HttpResponse r;
        r.body = std::move(body);
        if (!type.empty()) {
            r.headers.push_back({"content-type", type});
        }
        return _response_text(r);
    };
    EXPECT_EQ(text("\xd6\xd0\xce\xc4", "text/plain; charset=GBK"), "中文");
    EXPECT_EQ(text("\xd6\xd0", "text/plain; charset=\"gb2312\"; x=y"), "中");
    EXPECT_EQ(text("caf\xe9", "text/plain; charset=ISO-8859-1"), "café");
    EXPECT_EQ(text("中\xff", "application/json"), "中\xef\xbf\xbd");
    EXPECT_EQ(text("中\xff", ""), "中\xef\xbf\xbd");
}

// ---- the flow, with a scripted HTTP client ----

class ScriptedHttp final : public HttpClient {
  public:
    // Holds one recorded request: the URL, headers, body and timeout exactly as the client passed
    // them to post.
    struct Call {
        std::string url;
        std::vector<HttpHeader> headers;
        std::string body;
        long timeout = 0;
    };
    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      const std::string& body, long timeout_seconds) override {
        calls.push_back({url, headers, body, timeout_seconds});
        // Call n gets replies[n-1], and every call past the end gets the last reply again. For
        // example, with a submit reply and one query reply, every poll after the first query still
        // sees the query reply.
        return replies.at(std::min(calls.size(), replies.size()) - 1);
    }
    std::vector<HttpResponse> replies;
    std::vector<Call> calls;
};

// By default this is an HTTP 200 carrying the status-code header with 20000000. Passing an empty
// code leaves that header out entirely.
HttpResponse reply(const std::string& body, const std::string& code = "20000000",
                   long status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    if (!code.empty()) {
        r.headers.push_back({"X-Api-Status-Code", code});
    }
    return r;
}

const std::string ONE_UTTERANCE =
    R"({"result":{"utterances":[{"start_time":0,"end_time":1000,"text":"好"}]}})";

class DoubaoFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The length of 12 is given explicitly so that the four zero bytes stay in the string.
        // Built from a plain C string, it would end at the first zero.
        audio_ = join_path(test::fresh_dir("flow"), "a.wav");
        write_file_atomic(audio_, std::string("RIFF\0\0\0\0WAVE", 12));
    }
    std::string audio_;
};

// The token is checked before the APP ID, and both checks come before the audio file is read. A
// missing file fails with its path, and none of these cases sends a request.
TEST_F(DoubaoFlowTest, EmptySettingsFailBeforeAnyRequest) {
    ScriptedHttp http;
    http.replies = {reply(ONE_UTTERANCE)};
    EXPECT_EQ(error_of([&] { transcribe_doubao_audio(http, audio_, "", ""); }),
              "Access Token 不能为空。");
    EXPECT_EQ(error_of([&] { transcribe_doubao_audio(http, audio_, "", "tok"); }),
              "APP ID 不能为空。");
    EXPECT_TRUE(http.calls.empty());
    EXPECT_EQ(error_of([&] { transcribe_doubao_audio(http, audio_ + ".missing", "app", "tok"); }),
              "无法读取音频文件：" + audio_ + ".missing");
    EXPECT_TRUE(http.calls.empty());
}

TEST_F(DoubaoFlowTest, ModeResourceIdAndLanguageAsSent) {
    struct Case {
        std::string mode;
        std::string resource_id;
        std::optional<std::string> language;
        std::string sent_resource;
        std::optional<std::string> sent_language;  // under request (flash) or audio (standard)
        std::string log;
    };
    const Case cases[] = {
        {"极速版", "", "zh", "volc.bigasr.auc_turbo", "zh",
         "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo"},
        {" 标准版 ", "", std::nullopt, "volc.bigasr.auc", "zh",
         "[DOUBAO] 提交豆包语音（标准版）：resource_id=volc.bigasr.auc"},
        {"别的", " custom.id ", "自动", "custom.id", std::nullopt,
         "[DOUBAO] 请求豆包语音（极速版）：resource_id=custom.id"},
        {"标准版", "volc.bigasr.auc_turbo", "AUTO", "volc.bigasr.auc_turbo", std::nullopt,
         "[DOUBAO] 提交豆包语音（标准版）：resource_id=volc.bigasr.auc_turbo"},
        {"极速版", "", "英文", "volc.bigasr.auc_turbo", "en",
         "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo"},
        {"极速版", "", "  ", "volc.bigasr.auc_turbo", std::nullopt,
         "[DOUBAO] 请求豆包语音（极速版）：resource_id=volc.bigasr.auc_turbo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + "/" + c.language.value_or("<absent>"));
        ScriptedHttp http;
        http.replies = {reply(ONE_UTTERANCE)};
        std::vector<std::string> log;
        transcribe_doubao_audio(http, audio_, "app", "tok", c.mode, c.resource_id, c.language,
                                [&](const std::string& line) { log.push_back(line); });
        ASSERT_FALSE(http.calls.empty());
        // Index 2 is the resource id's place in the fixed header order. An empty resource id falls
        // back to the mode's default, and a given one is trimmed. A mode that matches neither
        // name, such as "别的", is treated as the flash mode.
        EXPECT_EQ(http.calls[0].headers[2], (HttpHeader{"X-Api-Resource-Id", c.sent_resource}));
        EXPECT_EQ(http.calls[0].timeout, 600);
        EXPECT_EQ(log.front(), c.log);
        const Json body = Json::parse(http.calls[0].body);
        // The mode is read from the log line, because " 标准版 " with blanks still selects the
        // standard mode. A language of auto, or one that normalises to empty, is left out of the
        // body. The flash mode puts the language under request, and the standard mode puts it
        // under audio, never in both.
        const bool standard = c.log.find("标准版") != std::string::npos;
        const Json& holder = standard ? body["audio"] : body["request"];
        EXPECT_EQ(holder.contains("language"), c.sent_language.has_value());
        if (c.sent_language) {
            EXPECT_EQ(holder["language"], *c.sent_language);
        }
        EXPECT_FALSE((standard ? body["request"] : body["audio"]).contains("language"));
    }
}

// A clock that moves only when the client sleeps.
struct FakeClock {
    // The clock starts at the steady clock's zero point and moves only when sleep is called, so
    // the polling schedule is set entirely by the pauses.
    std::chrono::steady_clock::time_point now{};
    std::vector<double> sleeps;
    PollClock clock() {
        return PollClock{[this] { return now; },
                         [this](std::chrono::duration<double> d) {
                             sleeps.push_back(d.count());
                             // duration_cast truncates to the clock's tick. The pauses used here,
                             // such as 0.5 s and 2 s, fit exactly.
                             now +=
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
                         }};
    }
};

TEST_F(DoubaoFlowTest, StandardPollingPausesAndGivesUpAtTheFirstCheckAfterTheDeadline) {
    struct Case {
        double interval;
        double timeout;
        double pause;    // seconds slept between queries
        size_t queries;  // before giving up
    };
    // Zero for both settings selects the defaults of 2 s and 900 s. Otherwise the pause is raised
    // to at least 0.5 s and the timeout to at least 30 s. The last query is the first one whose
    // time reaches the deadline. With a 5 s pause and a 31 s timeout, queries fall at 0, 5, …, 35,
    // which makes 8 queries and 7 sleeps.
    const Case cases[] = {
        {2.0, 900.0, 2.0, 451},  // checks at 0, 2, ..., 900
        {0.0, 0.0, 2.0, 451},    // zero means the default
        {0.1, 10.0, 0.5, 61},    // at least 0.5 s and at least 30 s
        {5.0, 31.0, 5.0, 8},     // 0, 5, ..., 35
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.timeout));
        ScriptedHttp http;
        // The first reply answers the submit. Every query after it gets the second reply again,
        // whose status 20000001 and empty result keep the client waiting until the deadline.
        http.replies = {reply("", "20000000"), reply(R"({"result":{}})", "20000001")};
        FakeClock t;
        EXPECT_EQ(error_of([&] {
                      _transcribe_doubao_standard(http, audio_, "tok", "r", "app", "zh", {},
                                                  c.interval, c.timeout, t.clock());
                  }),
                  "豆包语音标准版查询超时。");
        // The count is one submit plus the queries. No sleep follows the final query, hence one
        // sleep fewer than the number of queries.
        EXPECT_EQ(http.calls.size(), 1 + c.queries);
        ASSERT_FALSE(t.sleeps.empty());
        EXPECT_EQ(t.sleeps.front(), c.pause);
        EXPECT_EQ(t.sleeps.size(), c.queries - 1);
    }
}

TEST_F(DoubaoFlowTest, StandardQueryStatesThatWaitAndThoseThatFail) {
    struct Case {
        std::string code;
        bool waits;
    };
    const Case cases[] = {{"20000001", true}, {"20000002", true},  {"20000000", true},
                          {"", true},         {"20000003", false}, {"45000001", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedHttp http;
        // A result holding only empty text gives no usable utterances, so the outcome depends only
        // on the status code. The message header is trimmed before it appears in the error.
        HttpResponse pending = reply(R"({"result":{"text":""}})", c.code);
        pending.headers.push_back({"X-Api-Message", " 排队中 "});
        // The replies are a submit, one pending query, and then a query answer with one utterance.
        // A waiting code therefore leads to a single 2 s pause and a third call that succeeds. A
        // failing code stops at the second call, before the segment check inside the lambda runs.
        http.replies = {reply("", ""), pending, reply(ONE_UTTERANCE, "20000000")};
        FakeClock t;
        const std::string message = error_of([&] {
            const auto r = _transcribe_doubao_standard(http, audio_, "tok", "r", "app", "zh", {},
                                                       2.0, 900.0, t.clock());
            EXPECT_EQ(r.segments.size(), 1u);
        });
        if (c.waits) {
            EXPECT_EQ(message, "<no error>");
            EXPECT_EQ(http.calls.size(), 3u);
            EXPECT_EQ(t.sleeps, std::vector<double>{2.0});
        } else {
            EXPECT_EQ(message, "豆包语音标准版查询失败：" + c.code + " 排队中");
            EXPECT_EQ(http.calls.size(), 2u);
        }
    }
}

// A token made only of blanks is refused in both modes before any request, with the same message
// that the header builder gives.
TEST_F(DoubaoFlowTest, BlankOnlyTokenFailsBeforeAnyRequest) {
    ScriptedHttp http;
    http.replies = {reply(ONE_UTTERANCE)};
    for (const std::string mode : {"极速版", "标准版"}) {
        EXPECT_EQ(error_of([&] { transcribe_doubao_audio(http, audio_, "app", "   ", mode); }),
                  "Access Token 只有空白字符，无法放入 HTTP 请求头，请重新填写。");
    }
    EXPECT_TRUE(http.calls.empty());
}

// Usable utterances plus one member nested far deeper than any answer: the file fails with the
// format message instead of the process running out of stack. A nesting within the limit stays.
TEST_F(DoubaoFlowTest, DeeplyNestedAnswerFailsWithTheFormatMessage) {
    // The member "x" holds depth opening brackets followed by depth closing ones, next to a usable
    // result.
    auto nested = [](size_t depth) {
        return R"({"result":{"utterances":[{"start_time":0,"end_time":1000,"text":"好"}]},"x":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    const std::string too_deep = nested(150000);
    for (const std::string mode : {"极速版", "标准版"}) {
        ScriptedHttp http;
        // The standard mode submits first, receiving "{}", and then queries, receiving the deep
        // answer. The flash mode sends a single request, so its submit reply is removed.
        http.replies = {reply("{}"), reply(too_deep)};
        if (mode == "极速版") {
            http.replies.erase(http.replies.begin());
        }
        EXPECT_EQ(error_of([&] { transcribe_doubao_audio(http, audio_, "app", "tok", mode); }),
                  "豆包语音返回的数据格式不正确：嵌套层数过多")
            << mode;
    }
    ScriptedHttp http;
    http.replies = {reply(nested(500))};
    const DoubaoResult r = transcribe_doubao_audio(http, audio_, "app", "tok");
    ASSERT_EQ(r.segments.size(), 1u);
    // The 500-level nesting is kept whole in the answer: 500 opening plus 500 closing brackets
    // make 1000 characters.
    EXPECT_EQ(r.answer["x"].dump().size(), 1000u);
}

}  // namespace
}  // namespace sonorive
