// Peak memory of one recognition of a long 16 kHz mono WAV against the loopback stand-in for the
// service (started by bench/recognition_memory.sh):
//
//   recognition_memory_bench SERVICE_DIR SECONDS [streamed|whole]
//
// "streamed" is the client as it is; "whole" reads the request body whole before sending it, as
// the client did before the body was streamed, for comparison. Prints the file's size, the
// process's peak resident memory before and after the recognition, and the time taken.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "asr/doubao_client.h"
#include "bench_measure.h"
#include "common/paths.h"
#include "support/fake_service.h"

using namespace sonorive;

namespace {

// The body read whole, then posted as text.
class WholeBodyClient final : public HttpClient {
  public:
    explicit WholeBodyClient(std::unique_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      const std::string& body, long timeout_seconds) override {
        return inner_->post(url, headers, body, timeout_seconds);
    }
    HttpResponse post_streamed(const std::string& url, const std::vector<HttpHeader>& headers,
                               BodySource& body, long timeout_seconds) override {
        return HttpClient::post_streamed(url, headers, body, timeout_seconds);
    }

  private:
    std::unique_ptr<HttpClient> inner_;
};

// A 16 kHz mono 16-bit WAV written a second at a time.
uint64_t write_wav(const std::string& path, long seconds) {
    const uint64_t data = static_cast<uint64_t>(seconds) * 32000u;
    auto le = [](uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::ofstream out(to_path(path), std::ios::binary);
    out << "RIFF" << le(36 + data, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2)
        << le(16000, 4) << le(32000, 4) << le(2, 2) << le(16, 2) << "data" << le(data, 4);
    std::string second(32000, '\0');
    for (long s = 0; s < seconds; ++s) {
        for (size_t i = 0; i < second.size(); ++i) {
            second[i] = static_cast<char>(((i + static_cast<size_t>(s)) * 2654435761u) >> 24);
        }
        out.write(second.data(), static_cast<std::streamsize>(second.size()));
    }
    return 44 + data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: recognition_memory_bench SERVICE_DIR SECONDS [streamed|whole]\n");
        return 2;
    }
    const std::string service_dir = argv[1];
    const long seconds = std::stol(argv[2]);
    const std::string how = argc > 3 ? argv[3] : "streamed";

    const std::string wav = join_path(service_dir, "bench-audio.wav");
    const uint64_t bytes = write_wav(wav, seconds);
    const test::FakeDoubaoService service(service_dir);
    const std::string key = test::unique_app_key("memory-bench");
    service.script(
        key, {test::json_reply(
                 {{"result",
                   {{"utterances", {{{"start_time", 0}, {"end_time", 1000}, {"text", "好"}}}}}}})});
    const long before = bench::peak_rss_kib();

    std::unique_ptr<HttpClient> http = make_https_client(HttpsOptions{doubao_ca_file()});
    if (how == "whole") {
        http = std::make_unique<WholeBodyClient>(std::move(http));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const DoubaoResult r = transcribe_doubao_audio(*http, wav, key, "bench-token");
    const double took = bench::seconds_since(t0);
    std::printf(
        "%s: %ld s of audio, %.1f MB file, %zu segment(s); peak RSS %.1f MB before, "
        "%.1f MB after the recognition; %.2f s\n",
        how.c_str(), seconds, static_cast<double>(bytes) / 1e6, r.segments.size(),
        static_cast<double>(before) / 1024.0, bench::peak_rss_kib() / 1024.0, took);
    remove_entry_unfollowed(wav);
    return 0;
}
