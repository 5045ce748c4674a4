// The platform's credential store itself. On Linux it runs only inside the private test session
// (scripts/test-session.sh), so that no real keyring is touched; the Windows build runs under a
// throw-away wine prefix.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "asr/credential_store.h"
#include "common/error.h"

namespace sonorive {
namespace {

#ifndef SONORIVE_STORE_NEEDS_TEST_SESSION
#define SONORIVE_STORE_NEEDS_TEST_SESSION 0
#endif
constexpr bool kNeedsTestSession = SONORIVE_STORE_NEEDS_TEST_SESSION != 0;

std::string unique_entry(const char* what) {
    std::random_device rd;
    return std::string("Sonorive/test/") + what + "/" + std::to_string(rd());
}

class CredentialStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kNeedsTestSession && std::getenv("SONORIVE_TEST_SESSION") == nullptr) {
            GTEST_SKIP() << "needs the private keyring of scripts/test-session.sh";
        }
        entry_ = unique_entry("main");
        store_ = make_system_credential_store(entry_);
    }
    void TearDown() override {
        if (store_) {
            store_->remove();
        }
    }

    std::string entry_;
    std::unique_ptr<CredentialStore> store_;
};

TEST_F(CredentialStoreTest, MissingEntryReadsAsNothingAndRemovesQuietly) {
    EXPECT_EQ(store_->read(), std::nullopt);
    EXPECT_NO_THROW(store_->remove());
    EXPECT_EQ(store_->read(), std::nullopt);
}

TEST_F(CredentialStoreTest, StoredSecretsReadBackExactly) {
    std::string long_token;
    for (int i = 0; i < 300; ++i) {
        long_token += "ab";
        long_token += "令";
    }
    const std::string cases[] = {
        "plain-ascii-token-0123456789",
        "豆包令牌：密钥（全角）",
        " blanks inside and around ",
        "emoji 🔑 and symbols !@#$%^&*()[]{}\\\"'",
        long_token,
    };
    for (const auto& secret : cases) {
        store_->write(secret);
        EXPECT_EQ(store_->read(), secret) << secret;
    }
}

TEST_F(CredentialStoreTest, WriteReplacesAndRemoveDeletes) {
    store_->write("first");
    store_->write("第二个");
    EXPECT_EQ(store_->read(), "第二个");
    store_->remove();
    EXPECT_EQ(store_->read(), std::nullopt);
    store_->write("third");
    EXPECT_EQ(store_->read(), "third");
}

TEST_F(CredentialStoreTest, EntriesAreKeptApartByName) {
    auto other = make_system_credential_store(unique_entry("other"));
    store_->write("mine");
    EXPECT_EQ(other->read(), std::nullopt);
    other->write("theirs");
    EXPECT_EQ(store_->read(), "mine");
    other->remove();
    EXPECT_EQ(store_->read(), "mine");
}

// Windows caps a credential at 2560 bytes; a store that cannot take a secret must refuse it
// whole, never keep a cut-off copy or lose the one it held.
TEST_F(CredentialStoreTest, OversizedSecretIsStoredWholeOrRefusedWithoutDamage) {
    store_->write("kept");
    const std::string huge(5000, 'x');
    try {
        store_->write(huge);
        EXPECT_EQ(store_->read(), huge);
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.message()).find("Access Token"), std::string::npos);
        EXPECT_EQ(store_->read(), "kept");
    }
}

TEST_F(CredentialStoreTest, TokenEntryNameIsTheDocumentedOne) {
    EXPECT_STREQ(TOKEN_CREDENTIAL_ENTRY, "Sonorive/doubao_access_token");
}

}  // namespace
}  // namespace sonorive
