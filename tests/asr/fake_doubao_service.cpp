// A stand-in for the Doubao service on the loopback interface, for the recognition tests of the
// Linux and the Windows build (the latter reach it from wine).
//
//   fake_doubao_service --dir DIR [--lifetime SECONDS]
//
// DIR holds server.pem (the chain) and server.key; the service writes DIR/port once it listens.
// Answers are scripted by the tests: DIR/script/<hex of the X-Api-App-Key value>.json is a JSON
// array of replies, {"status", "headers", "headers_base64" (raw header bytes), "body" or
// "body_base64", "content_type", "delay_ms", "early"}, given out one per request in order (the
// last one again when they run out). An "early" reply goes out as soon as the request's head has
// arrived, before its body (and instead of "100 Continue"), as a service that refuses a request
// at once does. Every request is
// kept byte for byte, as it arrived after decryption, in DIR/capture/<sequence>.http.
//
// TLS ends in a small front of our own (OpenSSL), so that the request's head is seen as sent,
// header order included; the front hands the request to a cpp-httplib server, which answers.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/paths.h"
#include "common/text.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string g_dir;
std::atomic<int> g_sequence{0};
int g_backend_port = 0;

void write_atomically(const fs::path& p, const std::string& bytes) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << bytes;
    }
    fs::rename(tmp, p);
}

// ---- the answering side (cpp-httplib) ----

std::mutex g_counters_mutex;
std::map<std::string, size_t> g_counters;

Json script_of(const std::string& key) {
    const fs::path script = fs::path(g_dir) / "script" / sonorive::test::script_file_name(key);
    return Json::parse(sonorive::read_file(script.string()).value_or(""));
}

// The reply for the request of `key` when it is an early one (then it is used up).
std::optional<Json> early_reply(const std::string& key) {
    Json replies;
    try {
        replies = script_of(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!replies.is_array() || replies.empty()) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(g_counters_mutex);
    size_t& index = g_counters[key];
    const Json& r = replies[std::min(index, replies.size() - 1)];
    if (!r.value("early", false)) {
        return std::nullopt;
    }
    ++index;
    return r;
}

void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.get_header_value("X-Api-App-Key");
    Json replies;
    try {
        replies = script_of(key);
    } catch (const std::exception&) {
        res.status = 599;
        res.set_content("no script for app key " + key, "text/plain");
        return;
    }
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(g_counters_mutex);
        index = g_counters[key]++;
    }
    if (!replies.is_array() || replies.empty()) {
        res.status = 599;
        res.set_content("empty script", "text/plain");
        return;
    }
    const Json& r = replies[std::min(index, replies.size() - 1)];
    if (r.contains("delay_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(r["delay_ms"].get<int>()));
    }
    res.status = r.value("status", 200);
    if (r.contains("headers")) {
        for (const auto& [name, value] : r["headers"].items()) {
            res.set_header(name, value.get<std::string>());
        }
    }
    if (r.contains("headers_base64")) {
        for (const auto& [name, value] : r["headers_base64"].items()) {
            res.set_header(name, sonorive::test::decode_base64(value.get<std::string>()));
        }
    }
    const std::string type = r.value("content_type", "application/json");
    if (r.contains("body_base64")) {
        res.set_content(sonorive::test::decode_base64(r["body_base64"].get<std::string>()), type);
    } else {
        res.set_content(r.value("body", ""), type);
    }
}

// ---- the TLS front ----

bool write_all_fd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_all_ssl(SSL* ssl, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void capture(const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.http", ++g_sequence);
    write_atomically(fs::path(g_dir) / "capture" / name, bytes);
}

// Answers before the body, then reads what the client still sends (for at most two seconds) so
// that closing does not reset the connection under the answer. The capture, made before the
// answer, holds what had arrived by then.
void answer_early(SSL* ssl, int client, const Json& r, size_t length, const std::string& head,
                  std::string body) {
    capture(head + body);
    const std::string content = r.value("body", "");
    std::string reply = "HTTP/1.1 " + std::to_string(r.value("status", 200)) + " Early\r\n" +
                        "Content-Type: " + r.value("content_type", "application/json") + "\r\n" +
                        "Content-Length: " + std::to_string(content.size()) + "\r\n" +
                        "Connection: close\r\n";
    if (r.contains("headers")) {
        for (const auto& [name, value] : r["headers"].items()) {
            reply += name + ": " + value.get<std::string>() + "\r\n";
        }
    }
    write_all_ssl(ssl, reply + "\r\n" + content);
    timeval wait{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[65536];
    while (body.size() < length) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        body.append(buf, static_cast<size_t>(n));
    }
    SSL_shutdown(ssl);
}

// One connection: one request, kept and handed on; the answer goes back and the connection ends.
void serve(SSL_CTX* ctx, int client) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    std::string request;
    bool ok = SSL_accept(ssl) == 1;
    size_t head_end = std::string::npos;
    char buf[65536];
    while (ok && head_end == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            ok = false;
            break;
        }
        request.append(buf, static_cast<size_t>(n));
        head_end = request.find("\r\n\r\n");
    }
    if (ok) {
        std::string head = request.substr(0, head_end + 4);
        std::string body = request.substr(head_end + 4);
        size_t length = 0;
        bool expect_continue = false;
        std::string app_key;
        std::istringstream lines(head);
        std::string line;
        std::string forwarded_head;
        while (std::getline(lines, line)) {
            const std::string l = sonorive::to_lower_ascii(line);
            if (l.rfind("content-length:", 0) == 0) {
                length = std::stoul(l.substr(15));
            }
            if (l.rfind("x-api-app-key:", 0) == 0) {
                app_key = sonorive::trim_ascii(line.substr(14));
            }
            if (l.rfind("expect:", 0) == 0 && l.find("100-continue") != std::string::npos) {
                expect_continue = true;
                continue;  // answered here, not by the backend
            }
            forwarded_head += line + "\n";
        }
        if (const auto early = early_reply(app_key)) {
            answer_early(ssl, client, *early, length, head, body);
            SSL_free(ssl);
            ::close(client);
            return;
        }
        if (expect_continue) {
            ok = write_all_ssl(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        while (ok && body.size() < length) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                ok = false;
                break;
            }
            body.append(buf, static_cast<size_t>(n));
        }
        if (ok) {
            capture(head + body);

            const int backend = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(g_backend_port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            std::string reply;
            if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                write_all_fd(backend, forwarded_head + body)) {
                while (true) {
                    const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
                    if (n <= 0) {
                        break;
                    }
                    reply.append(buf, static_cast<size_t>(n));
                }
            }
            ::close(backend);
            write_all_ssl(ssl, reply);
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
    int lifetime = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--dir") {
            g_dir = argv[i + 1];
        } else if (opt == "--lifetime") {
            lifetime = std::stoi(argv[i + 1]);
        }
    }
    if (g_dir.empty()) {
        std::cerr << "usage: fake_doubao_service --dir DIR [--lifetime SECONDS]\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(fs::path(g_dir) / "capture");
    fs::create_directories(fs::path(g_dir) / "script");

    httplib::Server backend;
    backend.set_keep_alive_max_count(1);
    backend.Post(".*", answer);
    g_backend_port = backend.bind_to_any_port("127.0.0.1");
    if (g_backend_port <= 0) {
        std::cerr << "cannot bind the backend\n";
        return 1;
    }
    std::thread([&backend] { backend.listen_after_bind(); }).detach();

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const std::string cert = (fs::path(g_dir) / "server.pem").string();
    const std::string key = (fs::path(g_dir) / "server.key").string();
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    write_atomically(fs::path(g_dir) / "port", std::to_string(ntohs(addr.sin_port)) + "\n");

    // Never outlives its tests for long, even when nobody stops it.
    std::thread([lifetime] {
        std::this_thread::sleep_for(std::chrono::seconds(lifetime));
        std::_Exit(0);
    }).detach();

    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::thread(serve, ctx, client).detach();
    }
}
