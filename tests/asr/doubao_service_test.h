#pragma once

// Each test against the loopback service: the client pointed at it, a small audio file with a
// Chinese name and a token of the test's own (so that a leak would be found).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "asr/doubao_client.h"
#include "common/error.h"
#include "common/paths.h"
#include "support/fake_service.h"
#include "support/fixtures.h"

namespace sonorive {

class DoubaoServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
        service_.emplace(*test::fake_doubao_service());
        using_ = std::make_unique<test::UsingFakeDoubao>(*service_);
        // Every byte value, so that the Base64 round trip covers the whole alphabet and padding.
        bytes_ = std::string("RIFF", 4);
        for (int i = 0; i < 1000; ++i) {
            bytes_ += static_cast<char>((i * 37 + i / 256) & 0xFF);
        }
        audio_ = join_path(test::fresh_dir("service"), "音频 样本.wav");
        write_file_atomic(audio_, bytes_);
        std::random_device random;
        token_ = "tok-" + std::to_string(random()) + "-secret";
    }
    void TearDown() override { using_.reset(); }

    const test::FakeDoubaoService& service() const { return *service_; }
    const std::string& audio() const { return audio_; }
    const std::string& audio_bytes() const { return bytes_; }
    const std::string& token() const { return token_; }

    // The message of a recognition of the test's audio that fails, "" when it succeeds.
    std::string failure_of(const std::string& app_key, const std::string& mode = "极速版") const {
        try {
            transcribe_doubao_audio(audio_, app_key, token_, mode);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }

  private:
    std::optional<test::FakeDoubaoService> service_;
    std::unique_ptr<test::UsingFakeDoubao> using_;
    std::string audio_;
    std::string bytes_;
    std::string token_;
};

}  // namespace sonorive
