// HTTPS through libcurl, shared by Linux (OpenSSL) and Windows (Schannel).

#include <curl/curl.h>

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "asr/http_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = to_lower_ascii(name);
    for (const HttpHeader& h : headers) {
        if (to_lower_ascii(h.name) == wanted) {
            return trim_ascii(h.value);
        }
    }
    return std::nullopt;
}

HttpResponse HttpClient::post_streamed(const std::string& url,
                                       const std::vector<HttpHeader>& headers, BodySource& body,
                                       long timeout_seconds) {
    std::string text(static_cast<size_t>(body.size()), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const size_t got = body.read(text.data() + done, text.size() - done);
        if (got == 0) {
            throw Error("请求体比预告的短。");
        }
        done += got;
    }
    return post(url, headers, text, timeout_seconds);
}

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("网络组件初始化失败。");
        }
    });
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    Easy() = default;
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    }
};

struct Received {
    std::vector<HttpHeader> headers;
    std::string body;
};

// The callbacks run inside libcurl's C code: nothing may be thrown through it. Returning less
// than was handed over makes the transfer fail.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        static_cast<Received*>(user)->body.append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

// Called once per header line, the status line and the closing empty line included. A new
// status line starts a new answer (after "100 Continue" or a proxy's CONNECT answer).
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept try {
    auto* r = static_cast<Received*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.rfind("HTTP/", 0) == 0) {
        r->headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!r->headers.empty()) {
            r->headers.back().value += " " + trim_ascii(decode_utf8_lossy(line));
        }
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        r->headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                        trim_ascii(decode_utf8_lossy(line.substr(colon + 1)))});
    }
    return size * count;
} catch (...) {
    return 0;
}

std::string failure_text(CURLcode code, const char* detail) {
    // The detail comes from the TLS layer too, which on Windows may word it in the ANSI code page.
    std::string why = safe_decode(detail);
    if (why.empty()) {
        why = curl_easy_strerror(code);
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "网络请求超时：" + why;
        case CURLE_PEER_FAILED_VERIFICATION:
            return "服务器证书验证失败：" + why;
        case CURLE_SSL_CACERT_BADFILE:
            return "无法使用 CA 证书：" + why;
        default:
            return "网络请求失败：" + why;
    }
}

// A streamed body as libcurl reads it. A failure of the source is kept and rethrown after the
// transfer, which the abort ends.
struct Streamed {
    BodySource* source = nullptr;
    uint64_t sent = 0;
    std::exception_ptr failure;
};

size_t on_read(char* out, size_t size, size_t count, void* user) noexcept {
    auto* s = static_cast<Streamed*>(user);
    try {
        const size_t got = s->source->read(out, size * count);
        s->sent += got;
        if (got == 0 && s->sent < s->source->size()) {
            throw Error("请求体比预告的短。");
        }
        return got;
    } catch (...) {
        s->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl asks to go back to the start when it must send the body again (a connection that was
// closed under a reused handle).
int on_seek(void* user, curl_off_t offset, int origin) noexcept {
    auto* s = static_cast<Streamed*>(user);
    if (offset != 0 || origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    try {
        s->source->rewind();
        s->sent = 0;
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        s->failure = std::current_exception();
        return CURL_SEEKFUNC_FAIL;
    }
}

class CurlHttpsClient final : public HttpClient {
  public:
    explicit CurlHttpsClient(HttpsOptions options) : options_(std::move(options)) {}

    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      const std::string& body, long timeout_seconds) override {
        return perform(url, headers, timeout_seconds, [&](CURL* c) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        });
    }

    HttpResponse post_streamed(const std::string& url, const std::vector<HttpHeader>& headers,
                               BodySource& body, long timeout_seconds) override {
        Streamed streamed;
        streamed.source = &body;
        try {
            return perform(url, headers, timeout_seconds, [&](CURL* c) {
                curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
                curl_easy_setopt(c, CURLOPT_READDATA, &streamed);
                curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
                curl_easy_setopt(c, CURLOPT_SEEKDATA, &streamed);
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body.size()));
            });
        } catch (const Error&) {
            if (streamed.failure) {
                std::rethrow_exception(streamed.failure);
            }
            throw;
        }
    }

  private:
    template <typename SetBody>
    HttpResponse perform(const std::string& url, const std::vector<HttpHeader>& headers,
                         long timeout_seconds, const SetBody& set_body) {
        global_init();
        if (options_.ca_file && !trust_) {
            auto pem = read_file(*options_.ca_file);
            if (!pem) {
                throw Error("无法读取 CA 证书文件：" + *options_.ca_file);
            }
            trust_ = std::move(*pem);
        }
        // One handle for all the calls of a client (the submit and the queries of a standard
        // run): reset, it keeps its open connection and TLS session for the next call.
        if (!easy_) {
            easy_.emplace();
            if (easy_->handle == nullptr) {
                easy_.reset();
                throw Error("网络组件初始化失败。");
            }
        } else {
            curl_easy_reset(easy_->handle);
            curl_slist_free_all(easy_->headers);
            easy_->headers = nullptr;
        }
        Easy& easy = *easy_;
        for (const HttpHeader& h : headers) {
            // "Name;" is libcurl's way to send a header with an empty value.
            const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            curl_slist* next = curl_slist_append(easy.headers, line.c_str());
            if (next == nullptr) {
                throw std::bad_alloc();
            }
            easy.headers = next;
        }

        Received received;
        char detail[CURL_ERROR_SIZE] = {};
        CURL* c = easy.handle;
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        set_body(c);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Sonorive");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Never verbose: the request's headers carry the access token.
        curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
        // Runs on a worker thread: no signals for time-outs.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Connecting and every wait for data are bounded; the whole exchange is not, so that a
        // long file still uploads on a slow line.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout_seconds);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options_.ca_file) {
            // These anchors replace the system's (file, folder and on Windows the store).
            curl_blob blob{trust_->data(), trust_->size(), CURL_BLOB_COPY};
            curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr));
            curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        }
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);

        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            throw Error(failure_text(rc, detail));
        }
        HttpResponse response;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        response.headers = std::move(received.headers);
        response.body = std::move(received.body);
        return response;
    }

    HttpsOptions options_;
    std::optional<std::string> trust_;  // the CA file's anchors, read at the first call
    std::optional<Easy> easy_;
};

}  // namespace

std::unique_ptr<HttpClient> make_https_client(HttpsOptions options) {
    return std::make_unique<CurlHttpsClient>(std::move(options));
}

}  // namespace sonorive
