/*
 * Sends audio to the Doubao speech service and turns its JSON answer into timed text segments and
 * words. transcribe_doubao_audio normalizes mode, resource id and language, checks the token and
 * APP ID, and then picks one of two paths. The flash path makes one streamed POST and parses its
 * answer. The standard path makes a streamed submit, then repeats empty-body queries with the same
 * headers until utterances arrive, a status code outside the expected ones appears, or the
 * deadline passes. Both build the body around a random placeholder given with the file path to
 * AudioJsonBody. Answers are decoded by their declared charset and parsed with a depth limit.
 */
#include "asr/doubao_client.h"

#include <charconv>
#include <cmath>
#include <thread>

#include "asr/audio_body.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/random.h"
#include "common/text.h"

namespace sonorive {

namespace {

using Json = ConfigObject;

// These codes are read from the X-Api-Status-Code header. While no utterances have arrived, the
// standard query keeps polling on OK, processing and queued.
const char* const STATUS_OK = "20000000";
const char* const STATUS_PROCESSING = "20000001";
// Waiting in the service's queue: as normal a state as processing.
const char* const STATUS_QUEUED = "20000002";

// Caps, in code points, how much of an answer body an error message quotes.
constexpr size_t MAX_BODY_IN_MESSAGE = 1200;

// The values that count as "nothing" where the answer is read: null, false, zero and empty
// texts, arrays and objects.
bool is_nothing(const Json& v) {
    if (v.is_null()) {
        return true;
    }
    if (v.is_boolean()) {
        return !v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() == 0.0;
    }
    if (v.is_string()) {
        return v.get_ref<const std::string&>().empty();
    }
    if (v.is_array() || v.is_object()) {
        return v.empty();
    }
    return false;
}

// A value that is not an object yields null, so callers can probe any member without checking its
// type first.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A code or message of the answer as text: integers in decimal, other numbers in their shortest
// form.
std::string value_text(const Json& v) {
    if (v.is_string()) {
        return v.get<std::string>();
    }
    // The unsigned check comes first because unsigned values also report as integers. For example,
    // 18446744073709551615 keeps its digits instead of turning negative.
    if (v.is_number_integer()) {
        return v.is_number_unsigned() ? std::to_string(v.get<unsigned long long>())
                                      : std::to_string(v.get<long long>());
    }
    if (v.is_number_float()) {
        return format_shortest_double(v.get<double>());
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? "True" : "False";
    }
    return v.dump();
}

[[noreturn]] void bad_shape(const std::string& what) {
    throw Error("豆包语音返回的数据格式不正确：" + what);
}

// A time in milliseconds: a JSON number or a text holding a decimal number.
std::optional<double> read_time(const Json& v) {
    if (v.is_number()) {
        return v.get<double>();
    }
    if (!v.is_string()) {
        return std::nullopt;
    }
    // A leading plus is removed because from_chars does not accept one. For example, " +1500 "
    // reads as 1500. Empty text, trailing characters, inf and nan are all rejected.
    std::string t = trim_unicode(v.get<std::string>());
    if (!t.empty() && t.front() == '+') {
        t.erase(0, 1);
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Start and end in seconds of an utterance or a word; the end defaults to the start. Nothing
// when a time cannot be read.
std::optional<std::pair<double, double>> read_span(const Json& item) {
    // A missing start_time counts as 0. For example, start_time 1500 with no end_time gives (1.5,
    // 1.5) seconds. A present but unreadable time drops the whole item.
    double start_ms = 0.0;
    if (const Json* s = member(item, "start_time")) {
        auto v = read_time(*s);
        if (!v) {
            return std::nullopt;
        }
        start_ms = *v;
    }
    double end_ms = start_ms;
    if (const Json* e = member(item, "end_time")) {
        auto v = read_time(*e);
        if (!v) {
            return std::nullopt;
        }
        end_ms = *v;
    }
    return std::make_pair(start_ms / 1000.0, end_ms / 1000.0);
}

// Only a text value carries text; any other value reads as empty.
std::string text_member(const Json& item) {
    const Json* t = member(item, "text");
    return t != nullptr && t->is_string() ? t->get<std::string>() : std::string();
}

// "result" of an answer (nothing counts as an empty object), checked for its shape.
const Json* utterances_of(const Json& answer) {
    // An answer that is not an object throws. A missing or empty result or utterances returns null
    // instead, which the standard query loop takes as "not ready yet".
    if (!answer.is_object()) {
        bad_shape("应答不是 JSON 对象");
    }
    const Json* result = member(answer, "result");
    if (result == nullptr || is_nothing(*result)) {
        return nullptr;
    }
    if (!result->is_object()) {
        bad_shape("result 不是对象");
    }
    const Json* utterances = member(*result, "utterances");
    if (utterances == nullptr || is_nothing(*utterances)) {
        return nullptr;
    }
    if (!utterances->is_array()) {
        bad_shape("utterances 不是数组");
    }
    return utterances;
}

std::string joined_trimmed(const std::string& head, const std::string& code,
                           const std::string& message) {
    // Trimming drops the space when code and message are empty. For example, an empty code and
    // message give just the head without its trailing blank.
    return trim_unicode(head + code + " " + message);
}

// A missing header reads as empty text, which the callers treat as "no code".
std::string status_code(const HttpResponse& r) {
    return r.header("X-Api-Status-Code").value_or("");
}

std::string status_message(const HttpResponse& r) {
    return r.header("X-Api-Message").value_or("");
}

// Deeper than any real answer. The parser itself keeps its own stack, but copying, comparing
// and writing a value recurse once per level, so a hostile answer must not get that far.
constexpr size_t MAX_ANSWER_DEPTH = 512;

// nlohmann's own DOM builder, refusing to open a level beyond the limit.
class DepthLimitedBuilder {
  public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    using number_integer_t = Dom::number_integer_t;
    using number_unsigned_t = Dom::number_unsigned_t;
    using number_float_t = Dom::number_float_t;
    using string_t = Dom::string_t;
    using binary_t = Dom::binary_t;

    // The second argument, false, makes the DOM builder report errors through return values
    // instead of throwing.
    explicit DepthLimitedBuilder(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    // Depth is checked before the DOM opens the level, so a refused level is never built.
    // Returning false stops the parse.
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    bool key(string_t& k) { return dom_.key(k); }
    bool end_object() {
        // End events arrive only for levels that deeper() admitted, so depth_ cannot underflow.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& e) {
        return dom_.parse_error(at, token, e);
    }

    bool too_deep() const { return too_deep_; }

  private:
    // With the limit at 512, the 512th nested level still opens and the 513th is refused.
    bool deeper() {
        if (depth_ >= MAX_ANSWER_DEPTH) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    Dom dom_;
    size_t depth_ = 0;
    bool too_deep_ = false;
};

// The answer's JSON; nothing when the text is not JSON. An answer nested deeper than the limit
// is JSON of the wrong shape.
std::optional<Json> parse_json(const std::string& text) {
    Json out;
    DepthLimitedBuilder builder(out);
    // Strict parsing makes any text after the top-level value a failure.
    const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    // This is checked before ok, because a refused level also makes the parse fail. Excess depth
    // throws as a bad shape rather than reading as "not JSON".
    if (builder.too_deep()) {
        bad_shape("嵌套层数过多");
    }
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

// Stands for the audio's Base64 in a request until it goes out; random, so that no other value
// of the request can be mistaken for it.
std::string audio_placeholder() {
    return "audio-" + _new_request_id();
}

// The language code to send, when one is sent.
std::optional<std::string> language_to_send(const std::string& language) {
    std::string lang = trim_unicode(language);
    // Empty text or "auto" sends no language member at all.
    if (lang.empty() || lang == "auto") {
        return std::nullopt;
    }
    return lang;
}

// libcurl leaves out a custom header whose value holds nothing but blanks.
bool only_blanks(std::string_view v) {
    // Empty text passes this check; only one or more spaces or tabs fail it.
    return !v.empty() && v.find_first_not_of(" \t") == std::string_view::npos;
}

bool has_control_character(std::string_view v) {
    for (unsigned char c : v) {
        // Tab is allowed. CR, LF, other C0 controls and DEL are rejected. Bytes from 0x80 upward
        // pass.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string hex(const unsigned char* bytes, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // The high nibble comes first, so 0xA5 gives "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

// The real steady clock and a real sleep. _transcribe_doubao_standard takes the clock as a
// parameter, so another one can be passed.
PollClock PollClock::system() {
    return PollClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); }};
}

// The 16 random bytes are laid out in 8-4-4-4-12 hex groups.
std::string _new_request_id() {
    unsigned char b[16];
    fill_random_bytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return hex(b, 4) + "-" + hex(b + 4, 2) + "-" + hex(b + 6, 2) + "-" + hex(b + 8, 2) + "-" +
           hex(b + 10, 6);
}

// Examples: "a.MP3" gives "mp3", "clip.opus" gives "ogg", "x.webm" gives "wav" and "noext" gives
// "wav". A name such as ".wav", whose only dot leads it, also gives "wav", because the dot comes
// before the first other character.
std::string _guess_audio_format(std::string_view media_path) {
    const std::string name = path_basename(media_path);
    const size_t first = name.find_first_not_of('.');
    const size_t dot = name.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) {
        return "wav";
    }
    const std::string ext = to_lower_ascii(name.substr(dot + 1));
    for (const char* kept : {"aac", "m4a", "mp3", "ogg", "pcm", "wav", "flac"}) {
        if (ext == kept) {
            return ext;
        }
    }
    return ext == "opus" ? "ogg" : "wav";
}

std::string _normalize_language(const std::optional<std::string>& language) {
    // A missing or empty value becomes "zh". Lowercasing is ASCII only, so "EN " gives "en" and
    // Chinese labels keep their bytes for the prefix checks below.
    std::string lang = language && !language->empty() ? *language : "zh";
    lang = to_lower_ascii(trim_unicode(lang));
    if (lang == "自动") {
        return "auto";
    }
    // A prefix match, so any label that starts with "中文" maps to "zh".
    if (lang.rfind("中文", 0) == 0) {
        return "zh";
    }
    if (lang.rfind("英文", 0) == 0) {
        return "en";
    }
    return lang;
}

std::vector<HttpHeader> _doubao_headers(const std::string& app_id, const std::string& access_token,
                                        const std::string& resource_id,
                                        const std::string& request_id) {
    // The values are checked in this fixed order, so the message names the first bad one using its
    // settings label. The generated request id is not checked.
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"APP ID", &app_id},
                                      {"Access Token", &access_token},
                                      {"Resource ID", &resource_id}}) {
        if (has_control_character(*value)) {
            throw Error(std::string(name) +
                        " 含有不能放入 HTTP 请求头的字符（如换行），请重新填写。");
        }
        if (only_blanks(*value)) {
            throw Error(std::string(name) + " 只有空白字符，无法放入 HTTP 请求头，请重新填写。");
        }
    }
    return {
        {"X-Api-App-Key", app_id},          {"X-Api-Access-Key", access_token},
        {"X-Api-Resource-Id", resource_id}, {"X-Api-Request-Id", request_id},
        {"X-Api-Sequence", "-1"},           {"Content-Type", "application/json"},
    };
}

// Example: the type 'application/json; charset="GBK"; x=y' is lowercased, cut after "charset=" and
// at the next ';', trimmed, and unquoted, giving "gbk".
std::string _response_text(const HttpResponse& response) {
    std::string charset;
    if (auto type = response.header("Content-Type")) {
        const std::string lower = to_lower_ascii(*type);
        const size_t at = lower.find("charset=");
        if (at != std::string::npos) {
            charset = lower.substr(at + 8);
            charset = charset.substr(0, charset.find(';'));
            charset = trim_ascii(charset);
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
                charset = charset.substr(1, charset.size() - 2);
            }
        }
    }
    const std::string& body = response.body;
    if (charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936") {
        // If GBK conversion fails, the body falls through to lossy UTF-8 decoding, as do bodies
        // with no charset or any other charset.
        if (auto text = gbk_to_utf8(body)) {
            return *text;
        }
    } else if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
        return latin1_to_utf8(body);
    }
    return decode_utf8_lossy(body);
}

HttpResponse _doubao_post_json(HttpClient& http, const std::string& url,
                               const std::vector<HttpHeader>& headers, ConfigObject body,
                               long timeout_seconds) {
    // The body is taken by value, so its tree can be released here once it is text, before the
    // post blocks.
    std::string text = body.dump();
    body = ConfigObject();
    return http.post(url, headers, text, timeout_seconds);
}

DoubaoResult _parse_doubao_result(const ConfigObject& answer, const std::string& status_code,
                                  const std::string& status_message) {
    DoubaoResult out;
    std::vector<TextSegment> words;
    if (const Json* utterances = utterances_of(answer)) {
        // Utterances that are not objects, or whose times cannot be read, are skipped without
        // error.
        for (const Json& u : *utterances) {
            if (!u.is_object()) {
                continue;
            }
            const auto span = read_span(u);
            if (!span) {
                continue;
            }
            const std::string text = trim_unicode(text_member(u));
            // A segment is kept only when its trimmed text is non-empty and its end is not before
            // its start. Words are still collected from utterances whose own text is dropped.
            if (!text.empty() && span->second >= span->first) {
                out.segments.push_back(TextSegment{span->first, span->second, text});
            }
            const Json* ws = member(u, "words");
            if (ws == nullptr || is_nothing(*ws)) {
                continue;
            }
            if (!ws->is_array()) {
                bad_shape("words 不是数组");
            }
            for (const Json& w : *ws) {
                if (!w.is_object()) {
                    continue;
                }
                const auto wspan = read_span(w);
                std::string wtext = text_member(w);
                if (!wspan || trim_unicode(wtext).empty()) {
                    continue;
                }
                // The word's end is clamped to its start: start 2.0 with end 1.5 gives (2.0, 2.0).
                // The text is kept untrimmed.
                words.push_back(TextSegment{wspan->first, std::max(wspan->first, wspan->second),
                                            std::move(wtext)});
            }
        }
    }
    // The code comes from "code", then "error_code", then the status header. The message comes
    // from "message", then the header, then a default.
    if (out.segments.empty()) {
        std::string code;
        for (const Json* v : {member(answer, "code"), member(answer, "error_code")}) {
            if (v != nullptr && !is_nothing(*v)) {
                code = value_text(*v);
                break;
            }
        }
        if (code.empty()) {
            code = status_code;
        }
        std::string message;
        if (const Json* m = member(answer, "message"); m != nullptr && !is_nothing(*m)) {
            message = value_text(*m);
        } else if (!status_message.empty()) {
            message = status_message;
        } else {
            message = "未返回有效识别段";
        }
        throw Error(joined_trimmed("豆包语音未返回有效识别结果：", code, message));
    }
    out.answer = answer;
    // words is set only when at least one word was read.
    if (!words.empty()) {
        out.words = std::move(words);
    }
    return out;
}

namespace {

std::string body_for_message(const HttpResponse& r) {
    return first_code_points(trim_unicode(_response_text(r)), MAX_BODY_IN_MESSAGE);
}

std::string text_for_message(const std::string& text) {
    return first_code_points(text, MAX_BODY_IN_MESSAGE);
}

}  // namespace

DoubaoResult _transcribe_doubao_flash(HttpClient& http, const std::string& media_path,
                                      const std::string& access_token,
                                      const std::string& resource_id, const std::string& app_id,
                                      const std::string& language, const LogFn& log_fn) {
    // The settings are checked before the audio is read.
    const auto headers = _doubao_headers(app_id, access_token, resource_id, _new_request_id());
    const std::string audio = audio_placeholder();
    Json body = Json::object();
    body["user"] = {{"uid", app_id}};
    body["audio"] = Json::object();
    body["audio"]["data"] = audio;
    body["request"] = {{"model_name", "bigmodel"}};
    if (auto lang = language_to_send(language)) {
        body["request"]["language"] = *lang;
    }
    AudioJsonBody request(body, audio, media_path);

    if (log_fn) {
        log_fn("[DOUBAO] 请求豆包语音（极速版）：resource_id=" + resource_id);
    }
    const HttpResponse r =
        http.post_streamed(DOUBAO_FLASH_ENDPOINT(), headers, request, DOUBAO_HTTP_TIMEOUT_SECONDS);
    // Only the HTTP status is checked here. The status-code header feeds the error text only when
    // no segment is found.
    if (r.status >= 400) {
        throw Error("豆包语音识别失败 HTTP " + std::to_string(r.status) + "：" +
                    body_for_message(r));
    }
    const std::string text = _response_text(r);
    auto answer = parse_json(text);
    if (!answer) {
        throw Error("豆包语音返回不是 JSON：" + text_for_message(text));
    }
    return _parse_doubao_result(*answer, status_code(r), status_message(r));
}

DoubaoResult _transcribe_doubao_standard(HttpClient& http, const std::string& media_path,
                                         const std::string& access_token,
                                         const std::string& resource_id, const std::string& app_id,
                                         const std::string& language, const LogFn& log_fn,
                                         double poll_interval, double poll_timeout,
                                         const PollClock& clock) {
    // One request id serves the submit and every query. The query sends an empty object, so these
    // headers are all that tie it to the task.
    const std::string request_id = _new_request_id();
    const auto headers = _doubao_headers(app_id, access_token, resource_id, request_id);
    {
        const std::string audio = audio_placeholder();
        Json body = Json::object();
        body["user"] = {{"uid", app_id}};
        body["audio"] = {{"format", _guess_audio_format(media_path)}, {"data", audio}};
        if (auto lang = language_to_send(language)) {
            body["audio"]["language"] = *lang;
        }
        body["request"] = {{"model_name", "bigmodel"}, {"show_utterances", true}};
        AudioJsonBody request(body, audio, media_path);

        if (log_fn) {
            log_fn("[DOUBAO] 提交豆包语音（标准版）：resource_id=" + resource_id);
        }
        const HttpResponse r = http.post_streamed(DOUBAO_STANDARD_SUBMIT_ENDPOINT(), headers,
                                                  request, DOUBAO_HTTP_TIMEOUT_SECONDS);
        if (r.status >= 400) {
            throw Error("豆包语音标准版提交失败 HTTP " + std::to_string(r.status) + "：" +
                        body_for_message(r));
        }
        const std::string code = status_code(r);
        // An empty code is accepted; any code other than OK fails the submit.
        if (!code.empty() && code != STATUS_OK) {
            throw Error(joined_trimmed("豆包语音标准版提交失败：", code, status_message(r)));
        }
    }
    if (log_fn) {
        log_fn("[DOUBAO] 标准版任务已提交，开始轮询结果…");
    }

    // For example, a poll_timeout of 0 gives 900 s, 10 gives 30 s, and a poll_interval of 0 gives
    // 2 s, 0.1 gives 0.5 s. Negative values fall to the floors.
    const double wait_limit = std::max(30.0, poll_timeout == 0.0 ? 900.0 : poll_timeout);
    const double pause = std::max(0.5, poll_interval == 0.0 ? 2.0 : poll_interval);
    const auto deadline =
        clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(wait_limit));
    const std::string query_url = DOUBAO_STANDARD_QUERY_ENDPOINT();
    while (true) {
        const HttpResponse r = _doubao_post_json(http, query_url, headers, Json::object());
        if (r.status >= 400) {
            throw Error("豆包语音标准版查询失败 HTTP " + std::to_string(r.status) + "：" +
                        body_for_message(r));
        }
        const std::string text = _response_text(r);
        auto answer = parse_json(text);
        if (!answer) {
            throw Error("豆包语音标准版查询返回不是 JSON：" + text_for_message(text));
        }
        // An answer with utterances is parsed whatever its status code says.
        if (utterances_of(*answer) != nullptr) {
            return _parse_doubao_result(*answer, status_code(r), status_message(r));
        }
        const std::string code = status_code(r);
        if (!code.empty() && code != STATUS_OK && code != STATUS_PROCESSING &&
            code != STATUS_QUEUED) {
            throw Error(joined_trimmed("豆包语音标准版查询失败：", code, status_message(r)));
        }
        // The deadline is checked only after each query, so a query that starts just before it can
        // still return a result.
        if (clock.now() >= deadline) {
            throw Error("豆包语音标准版查询超时。");
        }
        clock.sleep(std::chrono::duration<double>(pause));
    }
}

DoubaoResult transcribe_doubao_audio(HttpClient& http, const std::string& media_path,
                                     const std::string& app_id, const std::string& access_token,
                                     const std::string& service_mode,
                                     const std::string& resource_id,
                                     const std::optional<std::string>& language,
                                     const LogFn& log_fn) {
    // Only the second preset mode takes the standard path; every other normalized mode uses the
    // flash path.
    const std::string mode = norm_doubao_service_mode(service_mode);
    const std::string resource = norm_doubao_resource_id(resource_id, mode);
    const std::string lang = _normalize_language(language);
    // The emptiness checks come before any request. A token of only blanks passes here and is
    // rejected later by _doubao_headers.
    if (access_token.empty()) {
        throw Error("Access Token 不能为空。");
    }
    if (app_id.empty()) {
        throw Error("APP ID 不能为空。");
    }
    if (mode == DOUBAO_SERVICE_MODE_PRESETS[1]) {
        return _transcribe_doubao_standard(http, media_path, access_token, resource, app_id, lang,
                                           log_fn);
    }
    return _transcribe_doubao_flash(http, media_path, access_token, resource, app_id, lang, log_fn);
}

DoubaoResult transcribe_doubao_audio(const std::string& media_path, const std::string& app_id,
                                     const std::string& access_token,
                                     const std::string& service_mode,
                                     const std::string& resource_id,
                                     const std::optional<std::string>& language,
                                     const LogFn& log_fn) {
    // A new HTTPS client is built for each call, with the CA file override when one is set.
    const auto http = make_https_client(HttpsOptions{doubao_ca_file()});
    return transcribe_doubao_audio(*http, media_path, app_id, access_token, service_mode,
                                   resource_id, language, log_fn);
}

}  // namespace sonorive
