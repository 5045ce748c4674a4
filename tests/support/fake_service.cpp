#include "support/fake_service.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "common/paths.h"
#include "common/text.h"

namespace sonorive::test {

namespace {

const char* const SERVICE_VARIABLE = "SONORIVE_TEST_DOUBAO_SERVICE";

// Splits at the first blank line: the head comes before it and the body after it. With no blank
// line, the whole text is head and the body is empty. The first head line is split at its first
// two spaces, so "POST /api/v1 HTTP/1.1" gives method POST and target /api/v1.
CapturedRequest parse_request(const std::string& bytes) {
    CapturedRequest r;
    const size_t head_end = bytes.find("\r\n\r\n");
    const std::string head = bytes.substr(0, head_end);
    r.body = head_end == std::string::npos ? "" : bytes.substr(head_end + 4);
    bool first = true;
    for (std::string_view line : split_lines_any(head)) {
        if (first) {
            const size_t sp1 = line.find(' ');
            const size_t sp2 = line.find(' ', sp1 + 1);
            r.method = std::string(line.substr(0, sp1));
            r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            first = false;
            continue;
        }
        // Later head lines without a colon are dropped.
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Names keep their case, since header() ignores case when matching; values are
            // trimmed.
            r.headers.emplace_back(std::string(line.substr(0, colon)),
                                   trim_ascii(line.substr(colon + 1)));
        }
    }
    return r;
}

}  // namespace

std::optional<std::string> CapturedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (to_lower_ascii(n) == to_lower_ascii(name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::string FakeDoubaoService::host() const {
    // A missing host file gives an empty string rather than an error, and trimming keeps a
    // trailing newline out of SONORIVE_DOUBAO_HOST.
    return trim_ascii(read_file(join_path(dir_, "host")).value_or(""));
}

std::string FakeDoubaoService::ca_file() const {
    return join_path(dir_, "ca.pem");
}

std::string FakeDoubaoService::other_ca_file() const {
    return join_path(dir_, "other-ca.pem");
}

void FakeDoubaoService::script(const std::string& app_key,
                               const std::vector<nlohmann::ordered_json>& replies) const {
    // All replies go into one file as a single JSON array, under script/ with the hex-encoded key
    // as its name.
    write_file_atomic(join_path(join_path(dir_, "script"), script_file_name(app_key)),
                      nlohmann::ordered_json(replies).dump());
}

size_t FakeDoubaoService::request_count() const {
    size_t count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(to_path(join_path(dir_, "capture")))) {
        const std::string name = from_path(entry.path().filename());
        // Only names longer than the suffix and ending in .http count, so other files in capture/
        // are not taken for requests.
        count += name.size() > 5 && name.substr(name.size() - 5) == ".http" ? 1 : 0;
    }
    return count;
}

std::vector<CapturedRequest> FakeDoubaoService::requests(const std::string& app_key) const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(to_path(join_path(dir_, "capture")))) {
        const std::string name = from_path(entry.path().filename());
        if (name.size() > 5 && name.substr(name.size() - 5) == ".http") {
            names.push_back(name);
        }
    }
    // Directory iteration order is unspecified, so captures are returned in file-name order.
    std::sort(names.begin(), names.end());
    std::vector<CapturedRequest> out;
    for (const std::string& name : names) {
        auto bytes = read_file(join_path(join_path(dir_, "capture"), name));
        // A capture that read_file cannot return is skipped rather than failing the whole call.
        if (!bytes) {
            continue;
        }
        CapturedRequest r = parse_request(*bytes);
        // An optional compares unequal to a string when it is empty, so a request without the
        // header never matches.
        if (r.header("X-Api-App-Key") == app_key) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::optional<FakeDoubaoService> fake_doubao_service() {
    auto dir = get_env(SERVICE_VARIABLE);
    // An unset or empty variable, or a folder without its host file, means that no service is
    // running.
    if (!dir || dir->empty() || !path_exists(join_path(*dir, "host"))) {
        return std::nullopt;
    }
    return FakeDoubaoService(*dir);
}

std::string fake_doubao_service_missing() {
    return std::string("no loopback recognition service: ") + SERVICE_VARIABLE +
           " names none (ctest starts one; scripts/lib/fake-doubao-service.sh)";
}

std::string unique_app_key(const std::string& name) {
    std::random_device random;
    // Two random draws are appended in decimal with nothing between them: name "x" with draws 12
    // and 345 gives "x-12345".
    return name + "-" + std::to_string(random()) + std::to_string(random());
}

UsingFakeDoubao::UsingFakeDoubao(const FakeDoubaoService& service,
                                 std::optional<std::string> ca_file)
    : host_("SONORIVE_DOUBAO_HOST", service.host()),
      ca_("SONORIVE_DOUBAO_CA_FILE", ca_file.value_or(service.ca_file())) {}

nlohmann::ordered_json json_reply(const nlohmann::ordered_json& body,
                                  const std::string& status_code, const std::string& message,
                                  int http_status) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    if (!status_code.empty()) {
        headers["X-Api-Status-Code"] = status_code;
    }
    if (!message.empty()) {
        headers["X-Api-Message"] = message;
    }
    // The body is stored as JSON text, not as a nested object. With the defaults, the reply has
    // status 200 and headers X-Api-Status-Code 20000000 and X-Api-Message OK.
    return {{"status", http_status}, {"headers", headers}, {"body", body.dump()}};
}

std::string script_file_name(const std::string& app_key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : app_key) {
        // Each byte becomes two lowercase hex digits, high nibble first, so key "a" (0x61) gives
        // "61.json".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ".json";
}

// Collects 6 bits per character and emits a byte once 8 are pending. It stops at the first '=' and
// throws on any other character outside the alphabet, whitespace included. For "TWE=", T, W and E
// give 18 bits: two bytes, "Ma", are emitted and 2 leftover bits are discarded.
std::string decode_base64(const std::string& text) {
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            break;
        } else {
            throw std::runtime_error("not Base64");
        }
        // Only the low bits matter: bits shifted out of the top of the unsigned value never reach
        // the masked byte below.
        value = value << 6 | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace sonorive::test
