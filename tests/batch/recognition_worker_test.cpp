// The worker's recognition branch on the paths that go wrong: a stop while the service is
// working, settings saved between two files of a run, and an audio extraction that fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "asr/config_internal.h"
#include "batch/recognition_branch.h"
#include "batch/worker.h"
#include "common/paths.h"
#include "media/process.h"
#include "support/fake_service.h"
#include "support/fixtures.h"
#include "worker_messages.h"

namespace sonorive {
namespace {

using test::collapse;
using test::drain;
using test::fixed;
using test::listing;

nlohmann::ordered_json utterances() {
    return test::json_reply(
        {{"result", {{"utterances", {{{"start_time", 100}, {"end_time", 700}, {"text", "好"}}}}}}});
}

class RecognitionPathsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = test::fresh_dir("recognition-paths-media");
        if (test::media_generation_unavailable()) {
            return;
        }
        test::make_audio(join_path(media_, "one.mp3"), {test::tone(0.8), test::silence(0.5)});
        test::make_audio(join_path(media_, "two.mp3"), {test::tone(0.8), test::silence(0.5)});
        // A video without sound: it probes, but there is no audio to extract. Shared with the
        // Windows tests like the generated media, since their FFmpeg cannot make it.
        const std::string mute = join_path(media_, "mute.mp4");
        if (!test::take_shared_media("recognition-paths-mute-v1.mp4", mute)) {
            run_process({test::system_ffmpeg(), "-v", "error", "-f", "lavfi", "-i",
                         "testsrc=size=64x64:rate=10", "-t", "2", "-an", "-y", mute},
                        nullptr, nullptr);
            if (path_exists(mute)) {
                test::share_media("recognition-paths-mute-v1.mp4", mute);
            }
        }
    }
    void SetUp() override {
        SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
        SONORIVE_SKIP_WITHOUT_FAKE_DOUBAO();
        service_.emplace(*test::fake_doubao_service());
        using_ = std::make_unique<test::UsingFakeDoubao>(*service_);
        key_ = test::unique_app_key("paths");
    }
    void TearDown() override { using_.reset(); }

    static std::string media(const std::string& name) { return join_path(media_, name); }
    SettingsSnapshot recognition_into(const std::string& out) const {
        SettingsSnapshot s;
        s.output_dir = out;
        s.split_mode = RECOGNITION_MODE;
        return s;
    }
    WorkerBranches branches(RecognitionSettingsSource settings) const {
        WorkerBranches b = WorkerBranches::installed();
        b.recognize = make_recognition_branch(std::move(settings));
        return b;
    }
    ConfigObject settings(const std::string& mode = "极速版") const {
        return {{"doubao_app_id", key_},
                {"doubao_access_token", token_},
                {"doubao_service_mode", mode}};
    }

    static std::string media_;
    std::optional<test::FakeDoubaoService> service_;
    std::unique_ptr<test::UsingFakeDoubao> using_;
    std::string key_;
    const std::string token_ = "paths-token-" + std::to_string(std::random_device()());
};
std::string RecognitionPathsTest::media_;

// The stop asked for while the service works takes effect when the call returns, before the
// first clip: nothing is cut, no temporary WAV stays and the next file is not sent.
TEST_F(RecognitionPathsTest, StopDuringRecognitionEndsBeforeTheFirstClip) {
    auto slow = utterances();
    slow["delay_ms"] = 3000;
    service_->script(key_, {slow});
    const std::string out = test::fresh_dir("recognition-stop");
    StopEvent stop;
    MessageQueue q;
    // Reading every captured request on each poll could outlast the service's delay (under the
    // sanitizers): the count of captures is enough to see this one arrive.
    const size_t before = service_->request_count();
    std::thread stopper([&] {
        while (service_->request_count() == before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.set();
    });
    process_media_files_with(branches([this] { return settings(); }),
                             {media("one.mp3"), media("two.mp3")}, stop, q,
                             fixed(recognition_into(out)));
    stopper.join();
    const auto lines = collapse(drain(q));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "已停止|100.0|on|off");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("保存片段"), std::string::npos) << line;
    }
    EXPECT_EQ(listing(out), std::vector<std::string>{});
    EXPECT_EQ(service_->requests(key_).size(), 1u);
}

// Settings saved while a run goes on (as the settings dialog does) reach the next file's request:
// the configuration file is read afresh for each file.
TEST_F(RecognitionPathsTest, SettingsSavedBetweenTwoFilesApplyToTheSecond) {
    service_->script(
        key_, {utterances(), test::json_reply(nlohmann::ordered_json::object()), utterances()});
    const std::string work = test::fresh_dir("recognition-settings");
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(to_path(work));
    auto save = [](const ConfigObject& cfg) {
        write_file_atomic(CFG_FILE, detail::format_cfg_text(cfg, text_line_break()));
    };
    ConfigObject cfg = settings();
    cfg.erase("doubao_access_token");
    save(cfg);

    WorkerBranches b = branches([this] { return load_cfg_with_token(token_); });
    auto inner = b.recognize;
    int calls = 0;
    b.recognize = [&](const std::string& path, const std::string& folder, double duration,
                      long long keep, MessageQueue& queue) {
        const RecognitionResult r = inner(path, folder, duration, keep, queue);
        if (++calls == 1) {
            cfg["doubao_service_mode"] = "标准版";
            cfg["doubao_resource_id"] = "volc.seedasr.auc";
            save(cfg);
        }
        return r;
    };
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(b, {media("one.mp3"), media("two.mp3")}, stop, q,
                                                  fixed(recognition_into(join_path(work, "out"))));
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(r.finished, 2);

    const auto sent = service_->requests(key_);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(sent[0].header("X-Api-Resource-Id"), "volc.bigasr.auc_turbo");
    EXPECT_EQ(sent[1].target, "/api/v3/auc/bigmodel/submit");
    EXPECT_EQ(sent[1].header("X-Api-Resource-Id"), "volc.seedasr.auc");
    EXPECT_EQ(sent[2].target, "/api/v3/auc/bigmodel/query");
}

// A failed extraction fails the file with FFmpeg's message before anything is sent, and what
// lies at the temporary WAV's path (here a file from before) is removed: no part of a WAV stays.
TEST_F(RecognitionPathsTest, ExtractionFailureFailsTheFileAndClearsTheTemporaryPath) {
    if (!path_exists(media("mute.mp4"))) {
        GTEST_SKIP() << "no soundless video: this FFmpeg cannot make one and none was shared";
    }
    service_->script(key_, {utterances()});
    const std::string out = test::fresh_dir("recognition-extract");
    const std::string stale = join_path(join_path(out, "mute"), "__doubao_mute_16k.wav");
    make_directories(join_path(out, "mute"));
    write_file_atomic(stale, "left from before");
    StopEvent stop;
    MessageQueue q;
    const RunOutcome r = process_media_files_with(branches([this] { return settings(); }),
                                                  {media("mute.mp4"), media("one.mp3")}, stop, q,
                                                  fixed(recognition_into(out)));
    EXPECT_EQ(r.finished, 1);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].path, media("mute.mp4"));
    EXPECT_FALSE(r.failures[0].message.empty());
    const auto lines = collapse(drain(q));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "处理失败: mute.mp4 - " + r.failures[0].message + "|50.0|off|on"),
              lines.end());
    EXPECT_FALSE(path_exists(stale));
    EXPECT_EQ(service_->requests(key_).size(), 1u);  // only the second file's
}

}  // namespace
}  // namespace sonorive
