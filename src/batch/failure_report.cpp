#include "batch/failure_report.h"

#include <array>

#include "common/text.h"

namespace sonorive {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The status of the service's "… HTTP {status}：{body}" failures.
std::optional<int> service_http_status(std::string_view message) {
    static constexpr std::array<std::string_view, 3> heads{
        "豆包语音识别失败 HTTP ", "豆包语音标准版提交失败 HTTP ", "豆包语音标准版查询失败 HTTP "};
    for (std::string_view head : heads) {
        if (!message.starts_with(head)) {
            continue;
        }
        std::string_view rest = message.substr(head.size());
        int status = 0;
        size_t digits = 0;
        while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
            status = status * 10 + (rest[digits] - '0');
            ++digits;
        }
        if (digits == 3 && rest.substr(digits).starts_with("：")) {
            return status;
        }
    }
    return std::nullopt;
}

// The HTTP client's failures: "网络请求失败：…", "网络请求超时：…", "服务器证书验证失败：…". Some
// TLS layers report an untrusted certificate as a failed connection; their wording gives it away.
bool certificate_failure(std::string_view message) {
    if (message.starts_with("服务器证书验证失败：")) {
        return true;
    }
    if (!message.starts_with("网络请求失败：")) {
        return false;
    }
    const std::string lower = to_lower_ascii(message);
    return contains(lower, "certificate") || contains(lower, "cert_trust") ||
           contains(lower, "sec_e_untrusted_root") || contains(lower, "sec_e_cert");
}

bool network_failure(std::string_view message) {
    return message.starts_with("网络请求失败：") || message.starts_with("网络请求超时：");
}

// ffprobe refused the file or found no duration in it: the file is empty, cut short or not a
// media file at all.
bool unreadable_media(std::string_view message) {
    return message == "ffprobe 返回非零" || message == "无法解析有效时长";
}

}  // namespace

std::string run_count_text(size_t total, size_t finished, size_t failed, size_t skipped) {
    std::string text =
        "共 " + std::to_string(total) + " 个文件：完成 " + std::to_string(finished) + " 个，";
    if (skipped > 0) {
        text += "跳过 " + std::to_string(skipped) + " 个，";
    }
    text += "失败 " + std::to_string(failed) + " 个";
    if (finished + failed + skipped < total) {
        text += "，未完成 " + std::to_string(total - finished - failed - skipped) + " 个";
    }
    return text + "。";
}

std::optional<std::string> failure_hint(std::string_view message) {
    const std::string reason = trim_unicode(message);
    if (unreadable_media(reason)) {
        return "文件为空或不是可识别的音频/视频";
    }
    if (const auto status = service_http_status(reason); status == 401 || status == 403) {
        return "请检查 APP ID 与 Access Token";
    }
    if (certificate_failure(reason)) {
        return "服务器证书无法验证";
    }
    if (network_failure(reason)) {
        return "请检查网络连接或代理设置";
    }
    return std::nullopt;
}

}  // namespace sonorive
