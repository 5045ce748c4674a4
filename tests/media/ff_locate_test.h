/*
 * A test fixture that isolates each lookup test. SetUp saves the working folder, PATH and
 * provider, then moves into a fresh root/cwd, empties PATH and removes the provider. TearDown
 * restores all three. exe() creates small executable scripts for the lookup to find, and dir()
 * spells paths with the platform's separators, as the lookup does. FixedProvider returns exactly
 * the values a test sets.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/paths.h"
#include "media/ff_locate.h"
#include "support/env.h"
#include "support/fixtures.h"

namespace sonorive::test {

// Gives each test a working directory, PATH and provider of its own.
class FfLocateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        old_path_ = get_env("PATH").value_or("");
        // The root is named after the current test, so tests do not share files.
        root_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(to_path(join_path(root_, "cwd")));
        std::filesystem::current_path(to_path(join_path(root_, "cwd")));
        // With PATH emptied, only folders a test creates or names itself can be found.
        set_env("PATH", "");
        // set_ffmpeg_provider returns the provider it replaces. That provider is kept here so
        // TearDown can put it back.
        old_provider_ = set_ffmpeg_provider(nullptr);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        set_env("PATH", old_path_);
        set_ffmpeg_provider(old_provider_);
    }

    // An executable file at root/rel; returns its full path. Only found, never run.
    std::string exe(const std::string& rel) {
        const std::string path = dir(rel);
        std::filesystem::create_directories(to_path(path_dirname(path)));
        // The permissions grant read, write and execute to the owner, and read and execute to
        // group and others, which is 0755.
        std::ofstream(to_path(path)) << "#!/bin/sh\nexit 0\n";
        using std::filesystem::perms;
        std::filesystem::permissions(to_path(path), perms::owner_all | perms::group_read |
                                                        perms::group_exec | perms::others_read |
                                                        perms::others_exec);
        return path;
    }
    // root/rel with the platform's separators, as the lookup spells the paths it builds.
    std::string dir(const std::string& rel) { return join_path(root_, native(rel)); }
    // Replaces every '/' with path_separator(). For example, on Windows "a/b" becomes "a\\b",
    // while on POSIX it is unchanged.
    static std::string native(std::string rel) {
        for (char& c : rel) {
            if (c == '/') {
                c = path_separator();
            }
        }
        return rel;
    }

    std::string root_;
    std::filesystem::path old_cwd_;
    std::string old_path_;
    std::shared_ptr<FfmpegProvider> old_provider_;
};

// By default, both paths are empty and offers_ffprobe is false.
struct FixedProvider : FfmpegProvider {
    std::optional<std::string> ff;
    std::optional<std::string> probe;
    bool offers = false;
    std::optional<std::string> ffmpeg_path() override { return ff; }
    bool offers_ffprobe() const override { return offers; }
    std::optional<std::string> ffprobe_path() override { return probe; }
};

}  // namespace sonorive::test
