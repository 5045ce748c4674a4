// Grouping through the worker when the extraction fails, with a stand-in ffmpeg (a shell script
// in front of the real one): POSIX only.

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "batch/output_layout.h"
#include "speaker/grouping_e2e.h"

namespace sonorive {
namespace {

TEST_F(SpeakerE2E, AFailedExtractionIsReportedAndTheFileIsCutWithoutSpeakerFolders) {
    // Refuses to write the grouping's WAV and runs the real ffmpeg for everything else.
    const std::string bin = test::fresh_dir("failing-extraction");
    std::ofstream(to_path(join_path(bin, "ffmpeg")))
        << "#!/bin/sh\n"
        << "for a in \"$@\"; do\n"
        << "  case \"$a\" in *audio_16k_mono.wav) echo 'no room left for the audio' >&2; exit 1;; "
           "esac\n"
        << "done\n"
        << "exec '" << test::system_ffmpeg() << "' \"$@\"\n";
    ::chmod(join_path(bin, "ffmpeg").c_str(), 0755);
    std::filesystem::create_symlink(test::system_ffprobe(), join_path(bin, "ffprobe"));
    const test::ScopedEnv path("PATH", bin + ":" + get_env("PATH").value_or(""));

    const std::string out = test::fresh_dir("failed-extraction");
    const auto statuses = run_worker(media("two.mp3"), out);
    EXPECT_TRUE(
        contains(statuses, "说话人分组失败（将按普通方式输出）：no room left for the audio"));
    EXPECT_TRUE(contains(statuses, "完成: two.mp3"));
    std::vector<std::string> expected{"two", "two/segments_meta.json"};
    for (size_t i = 1; i <= 8; ++i) {
        expected.push_back("two/" + _clip_file_name(i, ".mp3"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::listing(out), expected);
    const auto meta =
        nlohmann::ordered_json::parse(*read_file(join_path(out, "two/segments_meta.json")));
    for (const auto& clip : meta) {
        EXPECT_FALSE(clip.contains("speaker"));
    }
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace sonorive
