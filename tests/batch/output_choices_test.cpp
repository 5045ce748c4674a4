// The clip format and exports as the configuration file remembers them.

#include <gtest/gtest.h>

#include "batch/output_choices.h"

namespace sonorive {
namespace {

// Each file here holds members of the wrong type or with values outside the accepted ones (an
// empty object, "flac", a rate of 8000, "yes" for a boolean, a number as format). Reading resets
// every choice to its off value rather than keeping what the snapshot held before.
TEST(OutputChoices, MembersOutsideTheChoicesReadAsOff) {
    const std::vector<ConfigObject> files{
        ConfigObject::object(),
        {{"clip_format", "flac"},
         {"wav_sample_rate", 8000},
         {"wav_mono", "yes"},
         {"exports", "txt"}},
        {{"clip_format", 1}, {"wav_sample_rate", "16000"}, {"wav_mono", 1}, {"exports", true}},
    };
    for (const auto& cfg : files) {
        SettingsSnapshot s;
        // The snapshot starts from non-default values, so the expectations show that
        // read_output_choices overwrote them rather than leaving them.
        s.clip_format = "wav";
        s.wav_mono = true;
        read_output_choices(cfg, s);
        EXPECT_EQ(s.clip_format, "copy") << cfg.dump();
        EXPECT_EQ(s.wav_sample_rate, 0) << cfg.dump();
        EXPECT_FALSE(s.wav_mono) << cfg.dump();
        EXPECT_FALSE(s.exports.any()) << cfg.dump();
    }
    SettingsSnapshot s;
    // A valid file: exports is a comma list, and "lab,list" sets the first and fourth of the four
    // flags.
    read_output_choices({{"clip_format", "wav"},
                         {"wav_sample_rate", 24000},
                         {"wav_mono", true},
                         {"exports", "lab,list"}},
                        s);
    EXPECT_EQ(s.clip_format, "wav");
    EXPECT_EQ(s.wav_sample_rate, 24000);
    EXPECT_TRUE(s.wav_mono);
    EXPECT_EQ(s.exports, (ExportSet{true, false, false, true}));
}

TEST(OutputChoices, DefaultsLeaveAFileWithoutTheMembersAsItWas) {
    ConfigObject cfg{{"split_mode", "静音检测"}};
    // Storing a default snapshot into a file without these members adds none, so the dump equals
    // the input byte for byte.
    store_output_choices(SettingsSnapshot{}, cfg);
    EXPECT_EQ(cfg.dump(), R"({"split_mode":"静音检测"})");

    SettingsSnapshot chosen;
    chosen.clip_format = "wav";
    chosen.wav_sample_rate = 16000;
    chosen.exports.csv = true;
    // Non-default choices are appended after the existing member in a fixed order; wav_mono is not
    // written while it is false.
    store_output_choices(chosen, cfg);
    EXPECT_EQ(
        cfg.dump(),
        R"({"split_mode":"静音检测","clip_format":"wav","wav_sample_rate":16000,"exports":"csv"})");
    // Back to the defaults: the members that exist now say so.
    store_output_choices(SettingsSnapshot{}, cfg);
    // The members already present are rewritten with their default values, while wav_mono, which
    // was never stored, still stays out.
    EXPECT_EQ(cfg.dump(),
              R"({"split_mode":"静音检测","clip_format":"copy","wav_sample_rate":0,"exports":""})");
}

}  // namespace
}  // namespace sonorive
