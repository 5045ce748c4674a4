#pragma once

// The client of the Doubao speech-recognition service: one audio file in, the recognised
// utterances with their times out. Flash mode ("极速版") is one POST; standard mode ("标准版")
// submits the audio and then queries under the same request id until the result is there.
//
// Thread safety: stateless; a call blocks the calling thread until it has a result or fails and
// calls `log_fn` on that thread. Every failure is an Error carrying one user-facing message.
// The access token travels only in its request header: no message, log line or error text of
// the client ever holds it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/config.h"
#include "asr/http_client.h"
#include "asr/text_segment.h"

namespace sonorive {

using LogFn = std::function<void(const std::string& line)>;

// What one recognition gives: the usable utterances in the answer's order, the whole answer and
// the words (nothing when the answer held none).
struct DoubaoResult {
    std::vector<TextSegment> segments;
    ConfigObject answer;
    std::optional<std::vector<TextSegment>> words;
};

// Seconds each POST may wait for connecting and for every piece of data.
constexpr long DOUBAO_HTTP_TIMEOUT_SECONDS = 600;

// The file at `media_path` recognised with the stored settings as they are (the mode and the
// resource id are normalised here, the language as described in the header's notes). Uses HTTPS
// to the configured host, trusting SONORIVE_DOUBAO_CA_FILE's anchors when that is set.
DoubaoResult transcribe_doubao_audio(const std::string& media_path, const std::string& app_id,
                                     const std::string& access_token,
                                     const std::string& service_mode = "极速版",
                                     const std::string& resource_id = "",
                                     const std::optional<std::string>& language = "zh",
                                     const LogFn& log_fn = {});
// The same through the given HTTP client.
DoubaoResult transcribe_doubao_audio(HttpClient& http, const std::string& media_path,
                                     const std::string& app_id, const std::string& access_token,
                                     const std::string& service_mode = "极速版",
                                     const std::string& resource_id = "",
                                     const std::optional<std::string>& language = "zh",
                                     const LogFn& log_fn = {});

// Time as the standard mode's polling sees it; tests replace it to reach the deadline at once.
struct PollClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::duration<double>)> sleep;
    static PollClock system();
};

DoubaoResult _transcribe_doubao_flash(HttpClient& http, const std::string& media_path,
                                      const std::string& access_token,
                                      const std::string& resource_id, const std::string& app_id,
                                      const std::string& language = "zh", const LogFn& log_fn = {});
DoubaoResult _transcribe_doubao_standard(HttpClient& http, const std::string& media_path,
                                         const std::string& access_token,
                                         const std::string& resource_id, const std::string& app_id,
                                         const std::string& language = "zh",
                                         const LogFn& log_fn = {}, double poll_interval = 2.0,
                                         double poll_timeout = 900.0,
                                         const PollClock& clock = PollClock::system());

// One POST of `body` (as compact JSON text) with the time-out in seconds: the queries. The
// requests that carry the audio stream it from the file instead (asr/audio_body.h).
HttpResponse _doubao_post_json(HttpClient& http, const std::string& url,
                               const std::vector<HttpHeader>& headers, ConfigObject body,
                               long timeout_seconds = DOUBAO_HTTP_TIMEOUT_SECONDS);

// The six headers of every POST, in order. Throws Error when a value holds a character that
// cannot travel in a header (a line break or another control character); the message names the
// setting, never its value.
std::vector<HttpHeader> _doubao_headers(const std::string& app_id, const std::string& access_token,
                                        const std::string& resource_id,
                                        const std::string& request_id);

// Reads the utterances (and words) of a final answer; throws Error when none is usable or the
// answer's members have the wrong types.
DoubaoResult _parse_doubao_result(const ConfigObject& answer, const std::string& status_code = "",
                                  const std::string& status_message = "");

// The format name sent in standard mode, from the file name's extension.
std::string _guess_audio_format(std::string_view media_path);

// "zh" for an absent or empty language; trimmed and lower-cased; "自动" gives "auto", a language
// beginning with "中文" "zh", one beginning with "英文" "en".
std::string _normalize_language(const std::optional<std::string>& language);

// A random version-4 UUID in its 36-character lower-case form, from the system's random source.
std::string _new_request_id();

// The answer's body as text: by the character set its Content-Type declares, else UTF-8, with
// undecodable bytes replaced.
std::string _response_text(const HttpResponse& response);

}  // namespace sonorive
