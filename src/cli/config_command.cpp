#include "cli/config_command.h"

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "asr/config.h"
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

std::string or_unset(const std::optional<std::string>& v) {
    return v && !v->empty() ? *v : std::string("（未设置）");
}

void show_config() {
    const ConfigObject cfg = load_cfg();
    std::cout << "配置文件：" << absolute_path(CFG_FILE)
              << (is_regular_file(CFG_FILE) ? "" : "（尚不存在）") << "\n";
    const std::string mode = norm_doubao_service_mode(cfg_text(cfg, KEY_MODE));
    const auto token = cfg_text(cfg, KEY_TOKEN);
    std::cout << KEY_SPLIT_MODE << ": " << or_unset(cfg_text(cfg, KEY_SPLIT_MODE)) << "\n"
              << KEY_APP_ID << ": " << or_unset(cfg_text(cfg, KEY_APP_ID)) << "\n"
              << KEY_TOKEN << ": " << (token && !token->empty() ? TOKEN_MASK : "（未设置）") << "\n"
              << KEY_MODE << ": " << mode << "\n"
              << KEY_RESOURCE_ID << ": "
              << norm_doubao_resource_id(cfg_text(cfg, KEY_RESOURCE_ID), mode) << "\n";
}

// Stores one setting the way the settings dialog saves it: trimmed, the mode and the resource id
// normalised. A new mode also replaces a resource id that is not among its presets, as picking
// the mode in the dialog does.
void set_value(const std::string& key, const std::string& raw) {
    ConfigObject cfg = load_cfg();
    const std::string value = trim_unicode(raw);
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
void set_token() {
    std::string line;
    std::getline(std::cin, line);
    const std::string token = trim_unicode(line);
    if (token.empty()) {
        throw Error("没有从标准输入读到 Access Token。");
    }
    if (token == TOKEN_MASK) {
        throw Error("“******” 是界面上的掩码，不能作为 Access Token。");
    }
    ConfigObject cfg = load_cfg();
    cfg[KEY_TOKEN] = token;
    save_cfg(cfg);
    std::cout << "Access Token 已保存到系统凭据存储：" << TOKEN_MASK << "\n";
}

void clear_token() {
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

    CLI::App* set = config->add_subcommand(
        "set", "设置 doubao_app_id、doubao_service_mode 或 doubao_resource_id");
    auto key = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    set->add_option("key", *key, "配置项")
        ->required()
        ->check(CLI::IsMember(std::vector<std::string>{KEY_APP_ID, KEY_MODE, KEY_RESOURCE_ID}));
    set->add_option("value", *value, "新值")->required();
    set->callback(guarded(exit_code, [key, value] { set_value(*key, *value); }));

    config->add_subcommand("set-token", "从标准输入读取 Access Token 并保存到系统凭据存储")
        ->callback(guarded(exit_code, set_token));
    config->add_subcommand("clear-token", "从系统凭据存储删除 Access Token")
        ->callback(guarded(exit_code, clear_token));
}

}  // namespace sonorive
