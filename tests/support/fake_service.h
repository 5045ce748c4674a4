#pragma once

// The loopback stand-in for the Doubao service (tests/asr/fake_doubao_service.cpp), as the tests
// see it: started by CTest on Linux and by scripts/test-windows.sh for the Windows run, found
// through SONORIVE_TEST_DOUBAO_SERVICE (its folder).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env.h"

namespace sonorive::test {

// One request as it arrived at the service, after decryption.
struct CapturedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    // The first header of that name (letter case ignored), or nothing.
    std::optional<std::string> header(const std::string& name) const;
};

class FakeDoubaoService {
  public:
    explicit FakeDoubaoService(std::string dir) : dir_(std::move(dir)) {}
    // "localhost:<port>", for SONORIVE_DOUBAO_HOST.
    std::string host() const;
    // The CA that signed the service's certificate, and one that signed nothing.
    std::string ca_file() const;
    std::string other_ca_file() const;
    // The replies to the requests that carry `app_key`, one per request in order (the last one
    // again when they run out): objects with "status", "headers", "body" or "body_base64",
    // "content_type" and "delay_ms".
    void script(const std::string& app_key,
                const std::vector<nlohmann::ordered_json>& replies) const;
    // Every request that carried `app_key`, in arrival order.
    std::vector<CapturedRequest> requests(const std::string& app_key) const;
    // How many requests of any key have arrived: cheap enough to poll, as nothing is read.
    size_t request_count() const;

  private:
    std::string dir_;
};

// The running service, or nothing (with the reason) when the environment names none.
std::optional<FakeDoubaoService> fake_doubao_service();
std::string fake_doubao_service_missing();

// Skips the current test where no service runs.
#define SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO()       \
    if (!::sonorive::test::fake_doubao_service()) \
    GTEST_SKIP() << ::sonorive::test::fake_doubao_service_missing()

// An APP ID no other test uses (the service keys its scripts by it): `name` plus a random tail.
std::string unique_app_key(const std::string& name);

// Points the client at the service for one scope: SONORIVE_DOUBAO_HOST and
// SONORIVE_DOUBAO_CA_FILE (the service's CA unless another file is given).
class UsingFakeDoubao {
  public:
    explicit UsingFakeDoubao(const FakeDoubaoService& service,
                             std::optional<std::string> ca_file = std::nullopt);

  private:
    ScopedEnv host_;
    ScopedEnv ca_;
};

// A JSON reply: the body as JSON text with the two status headers (omitted when empty).
nlohmann::ordered_json json_reply(const nlohmann::ordered_json& body,
                                  const std::string& status_code = "20000000",
                                  const std::string& message = "OK", int http_status = 200);

std::string decode_base64(const std::string& text);

// The name of the service's script file for `app_key` (the key's bytes in hexadecimal, so that
// any key is a safe file name).
std::string script_file_name(const std::string& app_key);

}  // namespace sonorive::test
