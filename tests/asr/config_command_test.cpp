/*
 * Drives the config subcommand through a real CLI11 parse with the standard streams redirected,
 * then checks what it prints, the exit code it reports, and what ends up in the configuration file
 * and the token store. Each test starts from the fixture's fresh folder and store, and run_cli
 * registers the command on a new app each time, so no parse state carries over between runs. The
 * cases cover show, which masks the token and replaces control characters, and set on the three
 * accepted keys with the trimming and resource-id rules of the normalise functions. They also
 * cover the refusal of other keys, unknown modes, control characters and unparseable files without
 * --force, and the token commands that read standard input.
 */
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "asr/config.h"
#include "asr/config_internal.h"
#include "cli/config_command.h"
#include "config_test_support.h"

namespace sonorive {
namespace {

// Result of one run. parse_error is set when CLI11 throws a ParseError, out and err hold what went
// to std::cout and std::cerr, and exit_code starts at -1 so that a 0 or 1 seen by the tests comes
// from the command.
struct CliRun {
    bool parse_error = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Builds argv with the program name first and swaps the buffers of std::cin, std::cout and
// std::cerr for string streams. It then parses and restores all three before collecting the text.
// The ParseError catch sits before the restore so that a refused key still gets the global streams
// back instead of leaving them on locals that die on return.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "") {
    CLI::App app{"sonorive-cli"};
    CliRun run;
    register_config_command(app, run.exit_code);
    std::vector<std::string> full{"sonorive-cli"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) {
        // argv points into the strings of full, which must stay alive and unchanged until the
        // parse is done.
        argv.push_back(a.data());
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // rdbuf returns the buffer it replaces; the three old buffers are kept so the real streams can
    // be put back after the parse.
    auto* old_in = std::cin.rdbuf(in.rdbuf());
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
        run.parse_error = true;
    }
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class ConfigCommandTest : public testing_support::ConfigDirTest {
  protected:
    // The file as it is on disk: null when it does not exist, and also null when parse_cfg_text
    // refuses the bytes, so a comparison with an expected object fails instead of throwing.
    static ConfigObject file_object() {
        auto bytes = cfg_bytes();
        if (!bytes) {
            return nullptr;
        }
        return detail::parse_cfg_text(*bytes).value_or(ConfigObject(nullptr));
    }
};

// The token comes only from the store and must not appear in the output. The stored mode has
// spaces around it and the file has no resource id, so the expected lines check that show prints
// the normalised mode and the resource id derived from 标准版.
TEST_F(ConfigCommandTest, ShowMasksTheTokenAndNormalises) {
    store_->value = "secret-令牌-xyz";
    write_cfg_bytes(
        R"({"split_mode": "豆包语音识别", "doubao_app_id": "app-1", "doubao_service_mode": " 标准版 "})");
    const CliRun run = run_cli({"config", "show"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("secret-令牌-xyz"), std::string::npos) << run.out;
    for (const char* line :
         {"split_mode: 豆包语音识别\n", "doubao_app_id: app-1\n", "doubao_access_token: ******\n",
          "doubao_service_mode: 标准版\n", "doubao_resource_id: volc.bigasr.auc\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// With an empty store the token line reads as unset and no mask appears; show must not create the
// file.
TEST_F(ConfigCommandTest, ShowWithoutTokenSaysSo) {
    const CliRun run = run_cli({"config", "show"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("doubao_access_token: （未设置）"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("******"), std::string::npos);
    EXPECT_FALSE(path_exists(CFG_FILE));  // showing writes nothing
}

// Each case writes a file with an unrelated nested member and three stored values, then sets one
// key. Only the three managed members may change. The app id loses both ASCII spaces and a
// trailing U+3000. In the second case the mode moves from 极速版 to 标准版 while the id is that mode's
// turbo default, so the id becomes volc.bigasr.auc. In the third the id volc.seedasr.auc stays as
// it is. An empty resource id falls back to the mode's default, and a custom id only loses its
// outer whitespace.
TEST_F(ConfigCommandTest, SetStoresLikeTheSettingsDialog) {
    struct Case {
        const char* stored_mode;
        const char* stored_id;
        const char* key;
        const char* value;
        const char* want_mode;
        const char* want_id;
        const char* want_app_id;
    };
    const Case cases[] = {
        {"极速版", "volc.bigasr.auc_turbo", "doubao_app_id", "  my app\u3000", "极速版",
         "volc.bigasr.auc_turbo", "my app"},
        {"极速版", "volc.bigasr.auc_turbo", "doubao_service_mode", " 标准版 ", "标准版",
         "volc.bigasr.auc", "old"},
        {"极速版", "volc.seedasr.auc", "doubao_service_mode", "标准版", "标准版",
         "volc.seedasr.auc", "old"},
        {"标准版", "volc.bigasr.auc", "doubao_resource_id", " volc.bigasr.auc_turbo ", "标准版",
         "volc.bigasr.auc_turbo", "old"},
        {"标准版", "my.custom.id", "doubao_resource_id", "", "标准版", "volc.bigasr.auc", "old"},
        {"极速版", "x", "doubao_resource_id", "\tmy.Custom id ", "极速版", "my.Custom id", "old"},
    };
    for (const auto& c : cases) {
        const ConfigObject before{{"keep", {1, {{"x", nullptr}}}},
                                  {"doubao_app_id", "old"},
                                  {"doubao_service_mode", c.stored_mode},
                                  {"doubao_resource_id", c.stored_id},
                                  {"split_mode", "静音检测"}};
        save_cfg(before);
        const CliRun run = run_cli({"config", "set", c.key, c.value});
        EXPECT_EQ(run.exit_code, 0) << c.key << " " << run.err;
        // Expected file: the object that was saved, with only the three managed members
        // overwritten by the case's values.
        ConfigObject want = before;
        want["doubao_app_id"] = c.want_app_id;
        want["doubao_service_mode"] = c.want_mode;
        want["doubao_resource_id"] = c.want_id;
        EXPECT_EQ(file_object(), want) << c.key << "=" << c.value;
    }
}

// Keys other than the three settable ones are refused as a parse error, and the file keeps its
// exact bytes.
TEST_F(ConfigCommandTest, SetRefusesOtherKeys) {
    write_cfg_bytes("{}");
    for (const char* key : {"doubao_access_token", "split_mode", "anything"}) {
        const CliRun run = run_cli({"config", "set", key, "v"});
        EXPECT_TRUE(run.parse_error) << key;
        EXPECT_EQ(cfg_bytes(), "{}") << key;
    }
}

// An unknown service mode and a value with control characters are refused, not stored as
// something else; the file stays byte for byte.
TEST_F(ConfigCommandTest, SetRefusesAnUnknownModeAndControlCharacters) {
    // Compared byte for byte after each refused run, so even a rewrite with the same values would
    // be caught.
    const std::string stored =
        R"({"doubao_app_id": "old", "doubao_service_mode": "标准版", "doubao_resource_id": "x"})";
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    };
    // Messages echo the value with each control character replaced by one question mark: the ESC,
    // the newline and U+0085 (two bytes in UTF-8) each become a single ?.
    const Case cases[] = {
        {"doubao_service_mode", "typo", "错误：未知的服务模式：typo（可用：极速版、标准版）\n"},
        {"doubao_service_mode", "乱写", "错误：未知的服务模式：乱写（可用：极速版、标准版）\n"},
        {"doubao_app_id", "app\x1b[2Jid", "错误：配置值不能包含控制字符：app?[2Jid\n"},
        {"doubao_resource_id", "a\nb", "错误：配置值不能包含控制字符：a?b\n"},
        {"doubao_app_id", "x\u0085y", "错误：配置值不能包含控制字符：x?y\n"},
    };
    for (const Case& c : cases) {
        write_cfg_bytes(stored);
        const CliRun run = run_cli({"config", "set", c.key, c.value});
        // A refused value gives exit code 1, the message on standard error and nothing on standard
        // output.
        EXPECT_EQ(run.exit_code, 1) << c.value;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(cfg_bytes(), stored) << c.value;
    }
    write_cfg_bytes(stored);
    // The literal is split after \x07 because a hex escape would otherwise swallow the following
    // e; the BEL in the token gets set-token's own message.
    const CliRun token = run_cli({"config", "set-token"},
                                 "tok\x07"
                                 "en\n");
    EXPECT_EQ(token.exit_code, 1);
    EXPECT_EQ(token.err, "错误：Access Token 不能包含控制字符。\n");
}

// The file holds an OSC title sequence ending in BEL, a CR LF pair and U+009B. show prints each
// control character as one question mark, so CR LF becomes two.
TEST_F(ConfigCommandTest, ShowPrintsControlCharactersAsQuestionMarks) {
    write_cfg_bytes(
        "{\"doubao_app_id\": \"a\\u001b]0;title\\u0007b\", "
        "\"doubao_resource_id\": \"r\\r\\nid\", \"split_mode\": \"s\\u009bx\"}");
    const CliRun run = run_cli({"config", "show"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* line :
         {"doubao_app_id: a?]0;title?b\n", "doubao_resource_id: r??id\n", "split_mode: s?x\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// A file that is not the program's own JSON object would be lost by a save: it is refused with
// the parse error unless --force is given.
TEST_F(ConfigCommandTest, AFileThatCannotBeParsedIsReplacedOnlyWithForce) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // part of the message
    };
    // Three ways the file fails to parse: truncated JSON, a top-level array, and bytes that are
    // not UTF-8. Each refusal message must start with the file prefix, contain the reason and
    // mention --force.
    const Case cases[] = {
        {"invalid JSON", "{\"doubao_app_id\": ", "parse error"},
        {"an array", "[1, 2]", "顶层不是 JSON 对象"},
        {"invalid UTF-8", "{\"doubao_app_id\": \"\xff\xfe\"}", "不是有效的 UTF-8 文本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both a set and clear-token must refuse and leave the broken bytes untouched.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"config", "set", "doubao_app_id", "new"},
              std::vector<std::string>{"config", "clear-token"}}) {
            write_cfg_bytes(c.bytes);
            const CliRun refused = run_cli(command);
            EXPECT_EQ(refused.exit_code, 1);
            EXPECT_EQ(refused.err.rfind("错误：配置文件 ", 0), 0u) << refused.err;
            EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
            EXPECT_EQ(cfg_bytes(), c.bytes);
        }
        // With --force the broken file is replaced, and the new file parses with the value that
        // was set.
        const CliRun forced = run_cli({"config", "set", "--force", "doubao_app_id", "new"});
        EXPECT_EQ(forced.exit_code, 0) << forced.err;
        EXPECT_EQ(file_object()["doubao_app_id"], "new");
    }
}

// Leading spaces and the CR LF are stripped, and only the first line becomes the token. The token
// never reaches standard output, and the save drops the token member that had been in the file.
TEST_F(ConfigCommandTest, SetTokenReadsStandardInputAndKeepsItOutOfTheFile) {
    write_cfg_bytes(R"({"doubao_access_token": "old-in-file", "split_mode": "静音检测"})");
    const CliRun run = run_cli({"config", "set-token"}, "  tok-123 令牌\r\nsecond line\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(store_->stored(), "tok-123 令牌");
    EXPECT_EQ(run.out.find("tok-123"), std::string::npos) << run.out;
    EXPECT_EQ(file_object(), (ConfigObject{{"split_mode", "静音检测"}}));
}

// Empty input, a lone newline, whitespace only (including U+3000) and the six-star mask that show
// prints are all refused, and the store keeps its value.
TEST_F(ConfigCommandTest, SetTokenRefusesEmptyInputAndTheMask) {
    store_->value = "kept";
    for (const char* input : {"", "\n", " \u3000\t\n", "******\n"}) {
        const CliRun run = run_cli({"config", "set-token"}, input);
        EXPECT_EQ(run.exit_code, 1) << input;
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(store_->stored(), "kept") << input;
    }
}

// After clear-token the store holds nothing, and a following show reports the token as unset.
TEST_F(ConfigCommandTest, ClearTokenDeletesTheStoredEntry) {
    store_->value = "gone-soon";
    const CliRun run = run_cli({"config", "clear-token"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(store_->stored(), std::nullopt);
    EXPECT_NE(run_cli({"config", "show"}).out.find("doubao_access_token: （未设置）"),
              std::string::npos);
}

// A failing store write makes set-token exit 1 with the store's message on standard error, and the
// file keeps its bytes.
TEST_F(ConfigCommandTest, StoreFailureIsReportedAndLeavesTheFile) {
    write_cfg_bytes(R"({"split_mode": "静音检测"})");
    store_->fail_write = true;
    const CliRun run = run_cli({"config", "set-token"}, "new\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("模拟的写入失败"), std::string::npos) << run.err;
    EXPECT_EQ(cfg_bytes(), R"({"split_mode": "静音检测"})");
}

// The failed save must print nothing on standard output, so no success line appears, and must
// report on standard error.
TEST_F(ConfigCommandTest, AFailedSaveIsNotReportedAsSaved) {
    // A folder where the file should be: the new file cannot take its place.
    std::filesystem::create_directory(to_path(CFG_FILE));
    const CliRun set = run_cli({"config", "set", "doubao_app_id", "123"});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.out, "");
    EXPECT_NE(set.err, "");
}

}  // namespace
}  // namespace sonorive
