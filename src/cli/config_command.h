#pragma once

// The "config" sub-command of sonorive-cli: show and change the recognition settings.

namespace CLI {
class App;
}  // namespace CLI

namespace sonorive {

// Adds "config" and its sub-commands to `app`. When one of them runs, it sets `exit_code`.
void register_config_command(CLI::App& app, int& exit_code);

}  // namespace sonorive
