#pragma once

// Shared by the end-to-end grouping tests: generated speech of two voices and of one, and the
// system's temporary location pointed at a folder of the test's own, so that the tests can see
// that grouping leaves nothing behind there.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch/worker.h"
#include "batch/worker_messages.h"
#include "common/paths.h"
#include "speaker/grouping.h"
#include "support/env.h"
#include "support/fixtures.h"

namespace sonorive {

class SpeakerE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("speaker-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        test::make_audio(media("two.mp3"), test::alternating_voices(8));
        test::make_video(media("two.mp4"), test::alternating_voices(8));
        test::make_audio(media("one.mp3"), test::one_voice(16));
    }
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        // As a Windows user's own temporary folder may be named: Chinese, with a blank.
        temp_ = test::fresh_dir("临时 文件夹");
        // POSIX reads TMPDIR; Windows TMP, then TEMP.
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            env_.push_back(std::make_unique<test::ScopedEnv>(name, temp_));
        }
    }
    void TearDown() override { env_.clear(); }

    static std::string media(const std::string& name) { return join_path(media_, name); }

    bool temp_is_empty() const { return test::listing(temp_).empty(); }

    // Runs the worker with the speaker option on over one file; gives the statuses it sent.
    static std::vector<std::string> run_worker(const std::string& file, const std::string& out) {
        SettingsSnapshot s;
        s.output_dir = out;
        s.split_by_speaker = true;
        StopEvent stop;
        MessageQueue queue;
        process_media_files({file}, stop, queue, test::fixed(s));
        std::vector<std::string> statuses;
        for (const auto& m : test::drain(queue)) {
            statuses.push_back(m.status.value_or(""));
        }
        return statuses;
    }

    static bool contains(const std::vector<std::string>& statuses, const std::string& status) {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }

    static inline std::string media_;
    std::string temp_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

}  // namespace sonorive
