// The media operations against a stand-in ffmpeg shell script: POSIX only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "media/media_ops.h"
#include "no_ffmpeg_test.h"

namespace sonorive {
namespace {

using test::error_of;
using test::NoFfmpegTest;

// A stand-in ffmpeg in ffbin of the working folder: exits 0 and writes nothing.
TEST_F(NoFfmpegTest, AnExtractionThatWritesNoFileFailsLikeANonZeroExit) {
    std::filesystem::create_directories("ffbin");
    std::ofstream("ffbin/ffmpeg") << "#!/bin/sh\nexit 0\n";
    ::chmod("ffbin/ffmpeg", 0755);
    EXPECT_EQ(error_of([] { extract_wav_16k_mono("a.mp3", "b.wav"); }), "抽取音频失败");
    EXPECT_EQ(error_of([] { extract_audio_to_wav16k_mono("a.mp3", "c.wav"); }), "抽取音频失败");
}

}  // namespace
}  // namespace sonorive
