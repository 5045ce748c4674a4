#include "cli/config_command.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "asr/config.h"
#include "asr/config_internal.h"
#include "cli/progress_view.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

namespace {

const char* const TOKEN_MASK = "******";
const char* const KEY_SPLIT_MODE = "split_mode";
const char* const KEY_APP_ID = "doubao_app_id";
const char* const KEY_TOKEN = "doubao_access_token";
const char* const KEY_MODE = "doubao_service_mode";
const char* const KEY_RESOURCE_ID = "doubao_resource_id";

// Stored values are shown through the progress line's filter: a control character in the file
// cannot move the cursor or clear the screen.
std::string or_unset(const std::optional<std::string>& v) {
    return v && !v->empty() ? printable(*v) : std::string("（未设置）");
}

// Why the configuration file cannot be read as the program writes it; nothing when it can (or
// does not exist). Saving over such a file would silently lose what it holds.
std::optional<std::string> unreadable_config() {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(to_path(CFG_FILE), ec))) {
        return std::nullopt;
    }
    const auto bytes = read_file(CFG_FILE);
    if (!bytes) {
        return "无法读取";
    }
    if (detail::parse_cfg_text(*bytes)) {
        return std::nullopt;
    }
    if (!is_valid_utf8(*bytes)) {
        return "不是有效的 UTF-8 文本";
    }
    try {
        const auto doc = nlohmann::json::parse(*bytes);
        if (!doc.is_object()) {
            return "顶层不是 JSON 对象";
        }
    } catch (const std::exception& e) {
        return printable(e.what());
    }
    return "无法解析";
}

// Refuses to replace a configuration file it cannot parse, unless told to.
void require_readable_config(bool force) {
    if (force) {
        return;
    }
    if (const auto why = unreadable_config()) {
        throw Error("配置文件 " + printable(absolute_path(CFG_FILE)) + " 无法解析（" + *why +
                    "），未作修改。确认要用新配置覆盖它时，请加 --force。");
    }
}

// A value is one line of visible text.
void require_no_control_characters(const std::string& value) {
    if (printable(value) != value) {
        throw Error("配置值不能包含控制字符：" + printable(value));
    }
}

void show_config() {
    const ConfigObject cfg = load_cfg();
    std::cout << "配置文件：" << printable(absolute_path(CFG_FILE))
              << (is_regular_file(CFG_FILE) ? "" : "（尚不存在）") << "\n";
    const std::string mode = norm_doubao_service_mode(cfg_text(cfg, KEY_MODE));
    const auto token = cfg_text(cfg, KEY_TOKEN);
    std::cout << KEY_SPLIT_MODE << ": " << or_unset(cfg_text(cfg, KEY_SPLIT_MODE)) << "\n"
              << KEY_APP_ID << ": " << or_unset(cfg_text(cfg, KEY_APP_ID)) << "\n"
              << KEY_TOKEN << ": " << (token && !token->empty() ? TOKEN_MASK : "（未设置）") << "\n"
              << KEY_MODE << ": " << mode << "\n"
              << KEY_RESOURCE_ID << ": "
              << printable(norm_doubao_resource_id(cfg_text(cfg, KEY_RESOURCE_ID), mode)) << "\n";
}

// Stores one setting the way the settings dialog saves it: trimmed, the mode and the resource id
// normalised. A new mode also replaces a resource id that is not among its presets, as picking
// the mode in the dialog does.
void set_value(const std::string& key, const std::string& raw, bool force) {
    const std::string value = trim_unicode(raw);
    require_no_control_characters(value);
    if (key == KEY_MODE &&
        std::find(DOUBAO_SERVICE_MODE_PRESETS.begin(), DOUBAO_SERVICE_MODE_PRESETS.end(), value) ==
            DOUBAO_SERVICE_MODE_PRESETS.end()) {
        throw Error("未知的服务模式：" + value + "（可用：极速版、标准版）");
    }
    require_readable_config(force);
    ConfigObject cfg = load_cfg();
    // Reported once the save has succeeded.
    std::string report;
    auto store = [&](const std::string& k, const std::string& v) {
        cfg[k] = v;
        report += "已保存 " + k + ": " + v + "\n";
    };
    if (key == KEY_APP_ID) {
        store(key, value);
    } else if (key == KEY_MODE) {
        const std::string mode = norm_doubao_service_mode(value);
        store(key, mode);
        const std::string current = trim_unicode(cfg_text(cfg, KEY_RESOURCE_ID).value_or(""));
        const std::string id = resource_id_for_mode(mode, current);
        if (id != current) {
            store(KEY_RESOURCE_ID, id);
        }
    } else {
        store(key,
              norm_doubao_resource_id(value, norm_doubao_service_mode(cfg_text(cfg, KEY_MODE))));
    }
    save_cfg(cfg);
    std::cout << report;
}

// The token comes from standard input only: on the command line other users could read it in the
// process list. One line is read, so that a token typed at the terminal ends with Enter.
void set_token(bool force) {
    require_readable_config(force);
    std::string line;
    std::getline(std::cin, line);
    const std::string token = trim_unicode(line);
    if (token.empty()) {
        throw Error("没有从标准输入读到 Access Token。");
    }
    if (token == TOKEN_MASK) {
        throw Error("“******” 是界面上的掩码，不能作为 Access Token。");
    }
    if (printable(token) != token) {
        throw Error("Access Token 不能包含控制字符。");
    }
    ConfigObject cfg = load_cfg();
    cfg[KEY_TOKEN] = token;
    save_cfg(cfg);
    std::cout << "Access Token 已保存到系统凭据存储：" << TOKEN_MASK << "\n";
}

void clear_token(bool force) {
    require_readable_config(force);
    ConfigObject cfg = load_cfg();
    cfg[KEY_TOKEN] = "";
    save_cfg(cfg);
    std::cout << "Access Token 已删除。\n";
}

std::function<void()> guarded(int& exit_code, std::function<void()> action) {
    return [&exit_code, action = std::move(action)] {
        try {
            action();
            exit_code = 0;
        } catch (const std::exception& e) {
            std::cerr << "错误：" << e.what() << "\n";
            exit_code = 1;
        }
    };
}

}  // namespace

void register_config_command(CLI::App& app, int& exit_code) {
    CLI::App* config = app.add_subcommand("config", "查看或修改豆包语音识别的配置");
    config->require_subcommand(1);

    config->add_subcommand("show", "显示配置（Access Token 只显示为 ******）")
        ->callback(guarded(exit_code, show_config));

    auto force = std::make_shared<bool>(false);
    const char* const force_help = "配置文件无法解析时仍然写入（覆盖原文件）";

    CLI::App* set = config->add_subcommand(
        "set", "设置 doubao_app_id、doubao_service_mode 或 doubao_resource_id");
    auto key = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    set->add_option("key", *key, "配置项")
        ->required()
        ->check(CLI::IsMember(std::vector<std::string>{KEY_APP_ID, KEY_MODE, KEY_RESOURCE_ID}));
    set->add_option("value", *value, "新值")->required();
    set->add_flag("--force", *force, force_help);
    set->callback(guarded(exit_code, [key, value, force] { set_value(*key, *value, *force); }));

    CLI::App* set_token_command =
        config->add_subcommand("set-token", "从标准输入读取 Access Token 并保存到系统凭据存储");
    set_token_command->add_flag("--force", *force, force_help);
    set_token_command->callback(guarded(exit_code, [force] { set_token(*force); }));
    CLI::App* clear_token_command =
        config->add_subcommand("clear-token", "从系统凭据存储删除 Access Token");
    clear_token_command->add_flag("--force", *force, force_help);
    clear_token_command->callback(guarded(exit_code, [force] { clear_token(*force); }));
}

}  // namespace sonorive
