#pragma once

// The one HTTP operation the recognition client needs, behind a small interface so that the
// client's logic can be driven without a network.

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

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // POSTs `body` to `url` with exactly `headers` (in this order). `timeout_seconds` bounds
    // connecting and every wait for data, not the whole exchange, so a slow but live upload of a
    // large body goes on. Throws Error with the client's own message when no answer arrives (an
    // answer of any status is returned, not thrown).
    virtual HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                              const std::string& body, long timeout_seconds) = 0;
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
