/*
 * With the CA file variable unset, the client must reject the loopback server's certificate and
 * send no request.
 */
#include <gtest/gtest.h>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "doubao_service_test.h"

namespace sonorive {
namespace {

TEST_F(DoubaoServiceTest, WithoutACaFileTheSystemsAnchorsDoNotTrustTheThrowAwayCa) {
    const test::ScopedEnv no_ca("SONORIVE_DOUBAO_CA_FILE", std::nullopt);
    const std::string key = test::unique_app_key("system-store");
    service().script(key, {test::json_reply({{"result", nullptr}})});
    try {
        transcribe_doubao_audio(audio(), key, token());
        ADD_FAILURE() << "the server was trusted";
    } catch (const Error& e) {
        // rfind at position 0 is a prefix test: the message must start with the
        // certificate-failure text.
        EXPECT_EQ(std::string(e.what()).rfind("服务器证书验证失败：", 0), 0u) << e.what();
    }
    EXPECT_TRUE(service().requests(key).empty());
}

}  // namespace
}  // namespace sonorive
