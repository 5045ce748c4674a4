// The speaker option with the grouping this build installs: grouping where the build has its
// components, the hint that they are absent where it was configured without them
// (SONORIVE_SPEAKER off; scripts/test-without-speaker.sh builds that configuration for this test).

#include <gtest/gtest.h>

#include "batch/worker.h"
#include "batch/worker_messages.h"
#include "common/paths.h"
#include "support/fixtures.h"

namespace sonorive {
namespace {

TEST(SpeakerOptionTest, GroupsOrSendsTheHintAsTheBuildDecided) {
    SONORIVE_SKIP_WITHOUT_TEST_MEDIA();
    const std::string in = test::fresh_dir("in");
    test::make_audio(join_path(in, "pair.wav"),
                     {test::tone(0.8), test::silence(1.0), test::tone(0.8, 0.0, 660.0)});
    const std::string out = test::fresh_dir("out");
    SettingsSnapshot s;
    s.output_dir = out;
    s.split_by_speaker = true;
    StopEvent stop;
    MessageQueue queue;
    process_media_files({join_path(in, "pair.wav")}, stop, queue, test::fixed(s));
    std::vector<std::string> statuses;
    for (const auto& m : test::drain(queue)) {
        if (m.status && !test::is_analysis(m)) {
            statuses.push_back(*m.status);
        }
    }
    if (_SPK_AVAILABLE) {
        // Two vectors only: one speaker.
        EXPECT_EQ(statuses, (std::vector<std::string>{
                                "正在处理: pair.wav", "检测到人声片段数：2",
                                "正在按音色分组（说话人分离）...", "说话人分组：检测到 1 人",
                                "保存片段 1/2", "保存片段 2/2", "完成: pair.wav", "处理完成"}));
        EXPECT_EQ(test::listing(out),
                  (std::vector<std::string>{"pair", "pair/segments_meta.json", "pair/speaker_01",
                                            "pair/speaker_01/chunk_00001.wav",
                                            "pair/speaker_01/chunk_00002.wav"}));
    } else {
        EXPECT_EQ(statuses,
                  (std::vector<std::string>{
                      "正在处理: pair.wav", "检测到人声片段数：2",
                      "提示：未检测到说话人分离依赖（Eigen / k-means / MFCC）。将按普通方式输出。",
                      "保存片段 1/2", "保存片段 2/2", "完成: pair.wav", "处理完成"}));
        EXPECT_EQ(test::listing(out),
                  (std::vector<std::string>{"pair", "pair/chunk_00001.wav", "pair/chunk_00002.wav",
                                            "pair/segments_meta.json"}));
    }
}

}  // namespace
}  // namespace sonorive
