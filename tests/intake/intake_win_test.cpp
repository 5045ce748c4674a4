// Windows path rules of the default output folder: drive roots, bare drives, backslashes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/intake.h"

namespace sonorive {
namespace {

TEST(IntakeWindows, DefaultOutputFolderOnDrivesAndWithBackslashes) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // Q: is no drive of the test machine, so none of these folders exists yet.
    const Case cases[] = {
        {{"Q:\\a.mp3"}, "Q:\\分割输出"},  // the drive root keeps its separator
        {{"Q:/a.mp3"}, "Q:/分割输出"},
        {{"Q:a.mp3"}, "Q:分割输出"},  // a bare drive: that drive's working folder
        {{"Q:\\录音 1\\a.mp3", "Q:\\录音 1\\b.wav"}, "Q:\\录音 1\\分割输出"},
        {{"Q:\\rec\\a.mp3", "Q:\\rec\\\\b.wav"}, "Q:\\rec\\分割输出"},
        {{"Q:\\rec\\a.mp3", "Q:\\other\\b.wav"}, "Q:\\rec\\分割输出_批处理"},
        {{"Q:\\a.mp3", "Q:\\rec\\b.wav"}, "Q:\\分割输出_批处理"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_default_output_dir_for(c.files), c.expected) << c.files.front();
    }
}

}  // namespace
}  // namespace sonorive
