#pragma once

// The one HTTP operation the recognition client needs, behind a small interface so that the
// client's logic can be driven without a network.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonorive {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in the order received
    std::string body;                 // as received (bytes)

    // The first header of that name (letter case ignored), its value without surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;
};

// A request body made while it is sent, its length known before the first byte.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to `n` of the next bytes to `out` and returns how many; 0 only after the last.
    // Throws Error when the bytes can no longer be made (the request then fails with it).
    virtual size_t read(char* out, size_t n) = 0;
    // Back to the first byte, for a body that must be sent again.
    virtual void rewind() = 0;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // POSTs `body` to `url` with exactly `headers` (in this order). `timeout_seconds` bounds
    // connecting and every wait for data, not the whole exchange, so a slow but live upload of a
    // large body goes on. Throws Error with the client's own message when no answer arrives (an
    // answer of any status is returned, not thrown).
    virtual HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                              const std::string& body, long timeout_seconds) = 0;
    // The same with the body read from `body` as it is sent, so that it is never held whole. The
    // bytes sent are exactly those `body` gives. This default reads it whole and posts the text.
    virtual HttpResponse post_streamed(const std::string& url,
                                       const std::vector<HttpHeader>& headers, BodySource& body,
                                       long timeout_seconds);
};

struct HttpsOptions {
    // A PEM file of trust anchors used instead of the system's; nothing: the system's.
    std::optional<std::string> ca_file;
};

// HTTPS through libcurl: the server's certificate and host name are always verified; the
// system's proxy variables are honoured; no redirect is followed. Safe to use from any one
// thread at a time; separate clients may run on separate threads.
std::unique_ptr<HttpClient> make_https_client(HttpsOptions options);

}  // namespace sonorive
