#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/paths.h"
#include "media/ff_locate.h"
#include "support/env.h"
#include "support/fixtures.h"

namespace sonorive::test {

// The message of the Error `f` throws, or "<no error>".
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

// Runs each test with no FFmpeg anywhere: empty PATH, no provider, an empty working folder.
class NoFfmpegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        old_path_ = get_env("PATH").value_or("");
        std::filesystem::current_path(to_path(test::fresh_dir("no-ffmpeg")));
        test::set_env("PATH", "");
        old_provider_ = set_ffmpeg_provider(nullptr);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        test::set_env("PATH", old_path_);
        set_ffmpeg_provider(old_provider_);
    }
    std::filesystem::path old_cwd_;
    std::string old_path_;
    std::shared_ptr<FfmpegProvider> old_provider_;
};

}  // namespace sonorive::test
