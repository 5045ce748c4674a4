#include "batch/failure_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sonorive {
namespace {

// The messages as the probe, the recognition client and the HTTP client word them (the window
// test meets each of the common ones in a real run).
TEST(FailureHint, RecognisesTheCausesAUserCanActOn) {
    const std::string file = "文件为空或不是可识别的音频/视频";
    const std::string token = "请检查 APP ID 与 Access Token";
    const std::string network = "请检查网络连接或代理设置";
    const std::string certificate = "服务器证书无法验证";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"ffprobe 返回非零", file},
        {"  ffprobe 返回非零\n", file},
        {"无法解析有效时长", file},
        {"豆包语音识别失败 HTTP 401：{\"header\":{\"code\":45000010}}", token},
        {"豆包语音识别失败 HTTP 403：forbidden", token},
        {"豆包语音标准版提交失败 HTTP 401：x", token},
        {"豆包语音标准版查询失败 HTTP 403：x", token},
        {"网络请求失败：Failed to connect to localhost port 1 after 0 ms: Couldn't connect to "
         "server",
         network},
        {"网络请求超时：Operation timed out after 600001 milliseconds", network},
        {"服务器证书验证失败：SSL certificate problem: unable to get local issuer certificate",
         certificate},
        {"网络请求失败：schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
         certificate},
        // Other causes get no hint: the reason says it all, or a hint would mislead.
        {"豆包语音识别失败 HTTP 500：busy", std::nullopt},
        {"豆包语音识别失败 HTTP 4010：x", std::nullopt},
        {"豆包语音识别失败 HTTP 40：1", std::nullopt},
        {"豆包语音标准版查询超时。", std::nullopt},
        {"豆包语音未返回有效识别结果：20000003 silence", std::nullopt},
        {"参数“最小静音时长(毫秒)”不是有效的整数：4OO", std::nullopt},
        {"a.mp3: Invalid data found when processing input", std::nullopt},
        {"x ffprobe 返回非零", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [message, hint] : cases) {
        EXPECT_EQ(failure_hint(message), hint) << message;
    }
}

TEST(RunCountText, SaysWhatWasNotReached) {
    EXPECT_EQ(run_count_text(3, 3, 0), "共 3 个文件：完成 3 个，失败 0 个。");
    EXPECT_EQ(run_count_text(3, 0, 3), "共 3 个文件：完成 0 个，失败 3 个。");
    EXPECT_EQ(run_count_text(5, 1, 1), "共 5 个文件：完成 1 个，失败 1 个，未完成 3 个。");
}

}  // namespace
}  // namespace sonorive
