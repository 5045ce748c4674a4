// sonorive-cli: the batch worker without a window, for servers, scripts and terminals.

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/config_command.h"
#include "cli/console.h"
#include "cli/split_command.h"

int main(int argc, char** argv) {
    sonorive::prepare_console();
    CLI::App app{"Sonorive：把音频/视频按人声切成片段（FFmpeg 流复制，不重编码）。",
                 "sonorive-cli"};
    app.set_version_flag("--version", SONORIVE_VERSION, "显示版本号并退出");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.require_subcommand(1);

    int exit_code = sonorive::EXIT_ALL_FINISHED;
    sonorive::register_split_command(app, exit_code);
    sonorive::register_config_command(app, exit_code);

    // CLI11 takes a vector in reverse order.
    std::vector<std::string> args = sonorive::utf8_arguments(argc, argv);
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : sonorive::EXIT_USAGE;
    }
    return exit_code;
}
