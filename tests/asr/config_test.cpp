/*
 * Checks how the configuration is read, written and normalised. It covers the exact byte layout of
 * saved files, that members the program does not know come back unchanged after a load and a save,
 * how the access token moves between the file and the separate store, and the helpers that turn
 * stored text into a service mode, resource id, preset list and endpoint URLs. The layout tests
 * call parse_cfg_text and format_cfg_text directly. The file tests go through load_cfg and
 * save_cfg in the fixture's folder, whose store_ counts writes and removes and can be made to
 * fail. Broken or unreadable files load as an empty object, and a failed token write leaves the
 * file alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "asr/config.h"
#include "asr/config_internal.h"
#include "common/error.h"
#include "common/paths.h"
#include "config_test_support.h"
#include "support/env.h"

namespace sonorive {
namespace {

using testing_support::ConfigDirTest;

// Joins parts with nl between them and none after the last, matching saved files, which end at the
// closing brace; {"{}"} gives just {}.
std::string lines(std::initializer_list<const char*> parts, std::string_view nl) {
    std::string out;
    bool first = true;
    for (const char* p : parts) {
        if (!first) {
            out += nl;
        }
        out += p;
        first = false;
    }
    return out;
}

// ---- byte format --------------------------------------------------------------------------

struct FormatCase {
    // The text layout_cfg_text should give, one entry per line, joined by lines with the break
    // under test.
    const char* name;
    const char* json;
    std::initializer_list<const char*> expected_lines;
};

TEST(ConfigFormat, LayoutForBothLineBreaks) {
    const FormatCase cases[] = {
        {"empty object", "{}", {"{}"}},
        {"chinese unescaped",
         R"({"split_mode":"豆包语音识别","doubao_service_mode":"极速版"})",
         {"{", R"(  "split_mode": "豆包语音识别",)", R"(  "doubao_service_mode": "极速版")", "}"}},
        {"nesting and empty containers",
         R"({"a":{},"b":[],"c":[1,{"d":null},[]],"e":{"f":true,"g":false}})",
         {"{", R"(  "a": {},)", R"(  "b": [],)", R"(  "c": [)", "    1,", "    {",
          R"(      "d": null)", "    },", "    []", "  ],", R"(  "e": {)", R"(    "f": true,)",
          R"(    "g": false)", "  }", "}"}},
        {"escapes stay escapes",
         R"({"s":"a\"b\\c\nd\te\u0001é"})",
         {"{", R"(  "s": "a\"b\\c\nd\te\u0001é")", "}"}},
    };
    for (const auto& c : cases) {
        const auto obj = detail::parse_cfg_text(c.json);
        ASSERT_TRUE(obj.has_value()) << c.name;
        for (const char* nl : {"\n", "\r\n"}) {
            EXPECT_EQ(detail::format_cfg_text(*obj, nl), lines(c.expected_lines, nl))
                << c.name << (std::string(nl) == "\n" ? " LF" : " CRLF");
        }
    }
}

// text_line_break gives the platform's break; the saved file uses it between lines and ends right
// after the closing brace.
TEST_F(ConfigDirTest, SavedFileUsesThePlatformLineBreakAndNoTrailingBreak) {
    ConfigObject cfg = ConfigObject::object();
    cfg["split_mode"] = "静音检测";
    cfg["doubao_app_id"] = "app";
    save_cfg(cfg);
    const std::string nl = text_line_break();
    EXPECT_EQ(cfg_bytes(), "{" + nl + R"(  "split_mode": "静音检测",)" + nl +
                               R"(  "doubao_app_id": "app")" + nl + "}");
}

TEST_F(ConfigDirTest, EmptyObjectIsWrittenAsBraces) {
    save_cfg(ConfigObject::object());
    EXPECT_EQ(cfg_bytes(), "{}");
}

// ---- unknown members ------------------------------------------------------------------------

// Written in the file's own layout so that a load and a save must give back every byte.
const char* const kRichFile[] = {
    "{",
    R"(  "window": {)",
    R"(    "w": 1.0,)",
    R"(    "h": 1e5,)",
    R"(    "ratio": 1.50,)",
    R"(    "tiny": 2.5E-3,)",
    R"(    "big": 123456789012345678901234567890,)",
    R"(    "neg": -7,)",
    R"(    "max": 18446744073709551615,)",
    R"(    "frac": 0.1)",
    "  },",
    R"(  "split_mode": "静音检测",)",
    R"(  "recent": [)",
    R"(    "C:\\音频\\a b.wav",)",
    "    [],",
    "    {},",
    "    [",
    "      -1.25e+300,",
    "      2",
    "    ]",
    "  ],",
    R"(  "flags": {)",
    R"(    "on": true,)",
    R"(    "off": false,)",
    R"(    "none": null)",
    "  },",
    R"(  "doubao_service_mode": "标准版",)",
    R"(  "note": "引号\"和\\反斜杠\n换行")",
    "}",
};

// Rebuilds kRichFile with another split mode and, when extra_member is given, one member before
// the closing brace. The line before that is the note member, which needs a comma once it is no
// longer last. Lines are joined with the platform break so the text matches what save_cfg writes.
std::string rich_file(std::string_view split_mode, const char* extra_member) {
    std::vector<std::string> all(std::begin(kRichFile), std::end(kRichFile));
    for (auto& line : all) {
        if (line == R"(  "split_mode": "静音检测",)") {
            line = R"(  "split_mode": ")" + std::string(split_mode) + "\",";
        }
    }
    if (extra_member != nullptr) {
        all[all.size() - 2] += ',';  // the member before gets its comma
        all.insert(all.end() - 1, extra_member);
    }
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) {
        out += (i == 0 ? "" : text_line_break()) + all[i];
    }
    return out;
}

// Numbers such as 1.0, 1e5, 2.50, 2.5E-3, a 30-digit integer and 18446744073709551615 must come
// back in the same spelling, as must the escapes and empty containers.
TEST_F(ConfigDirTest, UnknownMembersComeBackByteForByte) {
    write_cfg_bytes(rich_file("静音检测", nullptr));
    save_cfg(load_cfg());
    EXPECT_EQ(cfg_bytes(), rich_file("静音检测", nullptr));
}

// The changed split_mode stays between window and recent, and the new app id is appended after
// note.
TEST_F(ConfigDirTest, ChangedMemberStaysInPlaceAndNewMemberGoesLast) {
    write_cfg_bytes(rich_file("静音检测", nullptr));
    ConfigObject cfg = load_cfg();
    cfg["split_mode"] = "豆包语音识别";
    cfg["doubao_app_id"] = "应用-1";
    save_cfg(cfg);
    EXPECT_EQ(cfg_bytes(), rich_file("豆包语音识别", R"(  "doubao_app_id": "应用-1")"));
}

TEST_F(ConfigDirTest, OtherLayoutsKeepValuesAndOrder) {
    write_cfg_bytes(
        "\xEF\xBB\xBF{ \"z\" :[1.0,{\"y\":{}}],\t\"a\":\"\\u6781\\u901f\\u7248\", \"n\":1e2,"
        "\"n2\":100.0, \"dup\": 1, \"m\": -0, \"dup\": 2 }\r\n");
    const ConfigObject before = load_cfg();
    save_cfg(before);
    const auto bytes = cfg_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->find("\\u"), std::string::npos) << *bytes;
    EXPECT_NE(bytes->find("极速版"), std::string::npos);
    const auto after = detail::parse_cfg_text(*bytes);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, before);  // ordered: same members, same order, same values
    std::vector<std::string> keys;
    for (auto it = after->begin(); it != after->end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "n", "n2", "dup", "m"}));
    EXPECT_EQ((*after)["dup"], 2);
    EXPECT_EQ((*after)["n"].get<double>(), 100.0);
    EXPECT_EQ((*after)["n2"].get<double>(), 100.0);
}

// Each of these loads as an empty object, and the next save replaces it. They are: empty text,
// non-JSON, non-object tops, trailing text, a trailing comma, invalid UTF-8 (a stray byte, an
// overlong encoding and an encoded surrogate), a number beyond double range, a comment, and arrays
// nested 600 deep.
TEST_F(ConfigDirTest, BrokenFilesReadAsEmptyAndAreReplacedByTheNextSave) {
    const std::string cases[] = {
        "",
        "not json",
        "[1, 2]",
        "\"text\"",
        "42",
        "{\"a\": 1} trailing",
        "{\"a\": 1,}",
        "{\"a\": \"\xFF\"}",
        "{\"a\": \"\xC0\xAF\"}",
        "{\"a\": \"\xED\xA0\x80\"}",
        "{\"a\": 1e400}",
        "{\"a\": /* comment */ 1}",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const auto& bytes : cases) {
        write_cfg_bytes(bytes);
        ConfigObject cfg = load_cfg();
        EXPECT_EQ(cfg, ConfigObject::object()) << bytes;
        cfg["split_mode"] = "豆包语音识别";
        save_cfg(cfg);
        EXPECT_EQ(cfg_bytes(),
                  lines({"{", R"(  "split_mode": "豆包语音识别")", "}"}, text_line_break()))
            << bytes;
    }
}

// Loading a missing file gives an empty object and does not create the file.
TEST_F(ConfigDirTest, MissingFileReadsAsEmptyObject) {
    EXPECT_EQ(load_cfg(), ConfigObject::object());
    EXPECT_FALSE(path_exists(CFG_FILE));
}

// A folder at the file's path loads as empty; the save throws and the folder is left in place.
TEST_F(ConfigDirTest, FolderInPlaceOfTheFileReadsAsEmptyAndFailsTheSave) {
    std::filesystem::create_directory(CFG_FILE);
    EXPECT_EQ(load_cfg(), ConfigObject::object());
    EXPECT_THROW(save_cfg(ConfigObject{{"split_mode", "静音检测"}}), Error);
    EXPECT_TRUE(is_directory(CFG_FILE));
}

// ---- the token ------------------------------------------------------------------------------

TEST_F(ConfigDirTest, StoredTokenJoinsTheObject) {
    // With no token member in the file, the store's value joins the loaded object under
    // doubao_access_token.
    store_->value = "stored-令牌";
    write_cfg_bytes(R"({"doubao_app_id": "app"})");
    const ConfigObject cfg = load_cfg();
    EXPECT_EQ(cfg_text(cfg, "doubao_access_token"), "stored-令牌");
    EXPECT_EQ(cfg_text(cfg, "doubao_app_id"), "app");
}

// A text token in the file takes precedence over the store. The save moves it: the store gets it,
// the written file drops the member and keeps the others in order, and the caller's object still
// compares equal to its copy.
TEST_F(ConfigDirTest, TokenInFileWinsAndMovesToTheStoreAtTheNextSave) {
    store_->value = "old-stored";
    write_cfg_bytes(R"({"a": 1, "doubao_access_token": "from-file", "b": [true]})");
    ConfigObject cfg = load_cfg();
    EXPECT_EQ(cfg_text(cfg, "doubao_access_token"), "from-file");
    const ConfigObject copy = cfg;
    save_cfg(cfg);
    EXPECT_EQ(cfg, copy);  // the caller's object still holds the token
    EXPECT_EQ(store_->stored(), "from-file");
    EXPECT_EQ(cfg_bytes(), lines({"{", R"(  "a": 1,)", R"(  "b": [)", "    true", "  ]", "}"},
                                 text_line_break()));
    EXPECT_EQ(cfg_text(load_cfg(), "doubao_access_token"), "from-file");
}

// An empty string, null, a number or an array in the token member counts as no token. The store's
// value is used when there is one; otherwise the member is absent. Saving that loaded object
// leaves a token that reached the store in the meantime, and writes {}.
TEST_F(ConfigDirTest, TokenMembersThatAreNoTokenGiveWayToTheStore) {
    const char* files[] = {
        R"({"doubao_access_token": ""})",
        R"({"doubao_access_token": null})",
        R"({"doubao_access_token": 12345})",
        R"({"doubao_access_token": ["x"]})",
    };
    for (const char* file : files) {
        write_cfg_bytes(file);
        store_->value = "stored";
        EXPECT_EQ(cfg_text(load_cfg(), "doubao_access_token"), "stored") << file;
        store_->value.reset();
        const ConfigObject cfg = load_cfg();
        EXPECT_FALSE(cfg.contains("doubao_access_token")) << file;
        // Saving that object must leave a stored token alone, even one that appears meanwhile.
        store_->value = "appeared";
        save_cfg(cfg);
        EXPECT_EQ(store_->stored(), "appeared") << file;
        EXPECT_EQ(cfg_bytes(), "{}") << file;
    }
}

// The counters trace each step. Writing new is one write, and a save without the member changes
// nothing. An empty string removes the entry (one remove). The number 7 counts as no token and
// leaves both counters as they were. same is written once, and the second save with an equal value
// skips the write, so writes ends at 2 and the file never holds the member.
TEST_F(ConfigDirTest, SaveWritesReplacesOrDeletesTheStoredToken) {
    store_->value = "old";
    save_cfg(ConfigObject{{"doubao_access_token", "new"}});
    EXPECT_EQ(store_->stored(), "new");
    save_cfg(ConfigObject{{"split_mode", "静音检测"}});
    EXPECT_EQ(store_->stored(), "new");
    EXPECT_EQ(store_->writes, 1);
    EXPECT_EQ(store_->removes, 0);
    save_cfg(ConfigObject{{"doubao_access_token", ""}});
    EXPECT_EQ(store_->stored(), std::nullopt);
    save_cfg(ConfigObject{{"doubao_access_token", 7}});
    EXPECT_EQ(store_->writes, 1);
    EXPECT_EQ(store_->removes, 1);
    // The token the store already holds is not written again.
    save_cfg(ConfigObject{{"doubao_access_token", "same"}});
    save_cfg(ConfigObject{{"doubao_access_token", "same"}, {"split_mode", "豆包语音识别"}});
    EXPECT_EQ(store_->stored(), "same");
    EXPECT_EQ(store_->writes, 2);
    const auto bytes = cfg_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->find("doubao_access_token"), std::string::npos);
}

// Both a new token and an empty one make the save throw with the store's message while the store
// fails, and the file keeps its old bytes.
TEST_F(ConfigDirTest, FailedTokenWriteLeavesTheFileAlone) {
    write_cfg_bytes(R"({"split_mode": "静音检测"})");
    store_->fail_write = true;
    for (const char* token : {"new-token", ""}) {
        try {
            save_cfg(ConfigObject{{"split_mode", "豆包语音识别"}, {"doubao_access_token", token}});
            ADD_FAILURE() << "save_cfg succeeded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.message()).find("模拟的"), std::string::npos);
        }
        EXPECT_EQ(cfg_bytes(), R"({"split_mode": "静音检测"})");
    }
}

// When the store fails, no file is created either.
TEST_F(ConfigDirTest, FailedTokenWriteCreatesNoFile) {
    store_->fail_write = true;
    EXPECT_THROW(save_cfg(ConfigObject{{"doubao_access_token", "t"}}), Error);
    EXPECT_FALSE(path_exists(CFG_FILE));
}

// A store that cannot be read gives no token member rather than an error; the file's other values
// still load.
TEST_F(ConfigDirTest, UnreadableStoreMeansNoToken) {
    write_cfg_bytes(R"({"doubao_app_id": "app"})");
    store_->value = "hidden";
    store_->fail_read = true;
    const ConfigObject cfg = load_cfg();
    EXPECT_FALSE(cfg.contains("doubao_access_token"));
    EXPECT_EQ(cfg_text(cfg, "doubao_app_id"), "app");
}

// A value that is not valid UTF-8 makes the save throw before the store is written, so neither the
// token nor the file changes.
TEST_F(ConfigDirTest, InvalidTextFailsBeforeAnythingIsWritten) {
    write_cfg_bytes("{}");
    ConfigObject cfg{{"doubao_access_token", "tok"}, {"bad", std::string("\xFF")}};
    EXPECT_THROW(save_cfg(cfg), Error);
    EXPECT_EQ(store_->writes, 0);
    EXPECT_EQ(cfg_bytes(), "{}");
}

// Readers never see a file whose token has not reached the store yet, nor half a file.
TEST_F(ConfigDirTest, ReadersSeeEitherTheOldOrTheNewSettings) {
    // The writer thread alternates 200 saves between a and b, which differ in both mode and token,
    // while this thread loads 400 times. A load that pairs one object's mode with the other's
    // token, or reads a half-written file (which would load as empty), counts as a mismatch.
    const ConfigObject a{{"split_mode", "静音检测"}, {"doubao_access_token", "token-a"}};
    const ConfigObject b{{"split_mode", "豆包语音识别"}, {"doubao_access_token", "token-b"}};
    save_cfg(a);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            save_cfg(i % 2 == 0 ? b : a);
        }
    });
    int mismatches = 0;
    for (int i = 0; i < 400; ++i) {
        const ConfigObject cfg = load_cfg();
        const auto mode = cfg_text(cfg, "split_mode");
        const auto token = cfg_text(cfg, "doubao_access_token");
        const bool is_a = mode == "静音检测" && token == "token-a";
        const bool is_b = mode == "豆包语音识别" && token == "token-b";
        if (!is_a && !is_b) {
            ++mismatches;
        }
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
}

// ---- reading the settings -------------------------------------------------------------------

TEST(ConfigText, OnlyTextCounts) {
    // Only string values count. An empty string comes back as empty text, while a number, null, an
    // object or a missing key all give nullopt.
    const ConfigObject cfg{{"t", "x"}, {"e", ""}, {"n", 1}, {"z", nullptr}, {"o", {{"a", 1}}}};
    EXPECT_EQ(cfg_text(cfg, "t"), "x");
    EXPECT_EQ(cfg_text(cfg, "e"), "");
    EXPECT_EQ(cfg_text(cfg, "n"), std::nullopt);
    EXPECT_EQ(cfg_text(cfg, "z"), std::nullopt);
    EXPECT_EQ(cfg_text(cfg, "o"), std::nullopt);
    EXPECT_EQ(cfg_text(cfg, "missing"), std::nullopt);
}

// Surrounding whitespace, including U+3000, U+00A0 and U+2003, is trimmed. Any other text that is
// not exactly one of the two modes falls back to 极速版: absent, empty, a prefix, a
// traditional-script variant, a trailing character or English.
TEST(ConfigNormalise, ServiceMode) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "极速版"},
        {"", "极速版"},
        {"标准版", "标准版"},
        {"  标准版\t", "标准版"},
        {"\u3000标准版\u3000\n", "标准版"},
        {"\u00a0极速版\u2003", "极速版"},
        {"标准", "极速版"},
        {"標準版", "极速版"},
        {"标准版x", "极速版"},
        {"standard", "极速版"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(norm_doubao_service_mode(in), want) << in.value_or("<absent>");
    }
}

TEST(ConfigNormalise, ResourceId) {
    struct Case {
        std::optional<std::string> v;
        std::optional<std::string> mode;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "volc.bigasr.auc_turbo"},
        {"", "极速版", "volc.bigasr.auc_turbo"},
        {"", "标准版", "volc.bigasr.auc"},
        {"\u3000 \t", " 标准版 ", "volc.bigasr.auc"},
        {"", "别的", "volc.bigasr.auc_turbo"},
        {"  volc.bigasr.auc_turbo  ", "标准版", "volc.bigasr.auc_turbo"},
        {"volc.seedasr.auc", "极速版", "volc.seedasr.auc"},
        {"\tmy.Custom id\u3000", "标准版", "my.Custom id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(norm_doubao_resource_id(c.v, c.mode), c.want) << c.v.value_or("<absent>");
    }
    EXPECT_EQ(norm_doubao_resource_id(std::nullopt), "volc.bigasr.auc_turbo");
}

// Each mode has two presets. The mode is normalised first, so " 标准版 " gets the standard list,
// while an absent or unknown mode gets the turbo list.
TEST(ConfigNormalise, PresetLists) {
    EXPECT_EQ(DOUBAO_SERVICE_MODE_PRESETS, (std::vector<std::string>{"极速版", "标准版"}));
    EXPECT_EQ(get_doubao_resource_presets(" 标准版 "),
              (std::vector<std::string>{"volc.bigasr.auc", "volc.seedasr.auc"}));
    for (const std::optional<std::string>& mode :
         {std::optional<std::string>(), std::optional<std::string>("极速版"),
          std::optional<std::string>("xyz")}) {
        EXPECT_EQ(get_doubao_resource_presets(mode),
                  (std::vector<std::string>{"volc.bigasr.auc_turbo", "volc.seedasr.auc_turbo"}));
    }
    EXPECT_STREQ(CFG_FILE, "cloud_asr_config.json");
}

// The variable starts unset, so the default host is used. A set value, port included, replaces the
// host in every endpoint, and one made only of spaces counts as unset. The endpoint functions read
// the host at each call, since the same function gives another URL after set_env.
TEST(ConfigEndpoints, HostDefaultAndOverride) {
    test::ScopedEnv host("SONORIVE_DOUBAO_HOST", std::nullopt);
    EXPECT_EQ(doubao_host(), "openspeech.bytedance.com");
    EXPECT_EQ(DOUBAO_FLASH_ENDPOINT(),
              "https://openspeech.bytedance.com/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(DOUBAO_STANDARD_SUBMIT_ENDPOINT(),
              "https://openspeech.bytedance.com/api/v3/auc/bigmodel/submit");
    EXPECT_EQ(DOUBAO_STANDARD_QUERY_ENDPOINT(),
              "https://openspeech.bytedance.com/api/v3/auc/bigmodel/query");
    test::set_env("SONORIVE_DOUBAO_HOST", "127.0.0.1:8443");
    EXPECT_EQ(DOUBAO_FLASH_ENDPOINT(),
              "https://127.0.0.1:8443/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(DOUBAO_STANDARD_QUERY_ENDPOINT(), "https://127.0.0.1:8443/api/v3/auc/bigmodel/query");
    test::set_env("SONORIVE_DOUBAO_HOST", "  ");
    EXPECT_EQ(doubao_host(), "openspeech.bytedance.com");
}

}  // namespace
}  // namespace sonorive
