// The recognition client's reading of the service's answers, flash and standard: status codes,
// the two status headers and the bodies, through the result parsing and the status rules. A
// recognition either gives usable utterances or fails with one readable message that never holds
// the access token; it never crashes and never waits for real.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <filesystem>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "fuzz_check.h"

using namespace sonorive;

namespace {

const std::string TOKEN = "fuzz-access-token-7d1e";

// Answers from the input, one per POST; the last one again when they run out.
class ScriptedHttp final : public HttpClient {
  public:
    explicit ScriptedHttp(std::vector<HttpResponse> replies) : replies_(std::move(replies)) {}
    HttpResponse post(const std::string&, const std::vector<HttpHeader>&, const std::string&,
                      long) override {
        ++posts;
        return replies_.at(std::min(posts, replies_.size()) - 1);
    }
    size_t posts = 0;

  private:
    std::vector<HttpResponse> replies_;
};

std::string audio_path() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "sonorive-fuzz-answer.wav";
        write_file_atomic(p.string(), std::string("RIFF\0\0\0\0WAVE", 12));
        return p.string();
    }();
    return path;
}

HttpResponse a_reply(FuzzedDataProvider& in) {
    HttpResponse r;
    r.status = in.ConsumeBool() ? 200 : in.ConsumeIntegralInRange<long>(100, 599);
    static const char* const codes[] = {"20000000", "20000001", "20000002", "", "45000001"};
    const std::string code = in.ConsumeBool() ? codes[in.ConsumeIntegralInRange<int>(0, 4)]
                                              : in.ConsumeRandomLengthString(12);
    // The transport hands header values over decoded, undecodable bytes replaced.
    if (in.ConsumeBool()) {
        r.headers.push_back({"X-Api-Status-Code", decode_utf8_lossy(code)});
    }
    if (in.ConsumeBool()) {
        r.headers.push_back({"X-Api-Message", decode_utf8_lossy(in.ConsumeRandomLengthString(24))});
    }
    if (in.ConsumeBool()) {
        r.headers.push_back({"Content-Type", in.ConsumeBool() ? "application/json; charset=gbk"
                                                              : "application/json"});
    }
    r.body = in.ConsumeRandomLengthString(4096);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool standard = in.ConsumeBool();
    std::vector<HttpResponse> replies;
    const size_t count = in.ConsumeIntegralInRange<size_t>(1, 4);
    while (replies.size() < count) {
        replies.push_back(a_reply(in));
    }
    ScriptedHttp http(std::move(replies));
    // Time moves a minute per pause: the deadline comes after a few queries, without waiting.
    auto now = std::chrono::steady_clock::time_point();
    const PollClock clock{[&] { return now; },
                          [&](std::chrono::duration<double>) { now += std::chrono::minutes(1); }};
    try {
        const DoubaoResult r =
            standard ? _transcribe_doubao_standard(http, audio_path(), TOKEN, "volc.bigasr.auc",
                                                   "app", "zh", {}, 2.0, 900.0, clock)
                     : _transcribe_doubao_flash(http, audio_path(), TOKEN, "volc.bigasr.auc_turbo",
                                                "app");
        FUZZ_CHECK(!r.segments.empty());
        FUZZ_CHECK(r.answer.is_object());
        for (const TextSegment& s : r.segments) {
            FUZZ_CHECK(std::isfinite(s.start) && std::isfinite(s.end) && s.end >= s.start);
            FUZZ_CHECK(!s.text.empty() && trim_unicode(s.text) == s.text);
        }
        if (r.words) {
            FUZZ_CHECK(!r.words->empty());
            for (const TextSegment& w : *r.words) {
                FUZZ_CHECK(std::isfinite(w.start) && std::isfinite(w.end) && w.end >= w.start);
                FUZZ_CHECK(!trim_unicode(w.text).empty());
            }
        }
    } catch (const Error& e) {
        const std::string message = e.what();
        FUZZ_CHECK(!message.empty());
        FUZZ_CHECK(is_valid_utf8(message));
        FUZZ_CHECK(message.find(TOKEN) == std::string::npos ||
                   std::string_view(reinterpret_cast<const char*>(data), size).find(TOKEN) !=
                       std::string_view::npos);
    }
    // Flash is one POST; standard gives up by the deadline (900 s, a pause a minute).
    FUZZ_CHECK(http.posts <= (standard ? 17u : 1u));
    return 0;
}
