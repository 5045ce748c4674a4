#pragma once

// The "split" sub-command of sonorive-cli: the batch worker over files and folders named on the
// command line, with what the window would show printed to the terminal.

#include <optional>
#include <string>
#include <vector>

#include "asr/config.h"
#include "batch/messages.h"
#include "batch/presets.h"
#include "batch/worker.h"

namespace CLI {
class App;
}  // namespace CLI

namespace sonorive {

// Exit statuses of sonorive-cli.
constexpr int EXIT_ALL_FINISHED = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

// Where a headless machine gives the access token; it wins over the credential store.
inline constexpr const char* ACCESS_TOKEN_VARIABLE = "SONORIVE_DOUBAO_ACCESS_TOKEN";

struct SplitOptions {
    std::vector<std::string> paths;
    std::string output;
    std::string mode = "silence";
    std::optional<std::string> min_silence;
    std::optional<std::string> threshold;
    std::optional<std::string> keep_silence;
    std::optional<std::string> preset;
    std::optional<std::string> min_length;  // seconds
    std::optional<std::string> max_length;
    bool speakers = false;
    // Many files: at once, from a list file, one share of the list, finished ones passed over,
    // and a report line per file.
    std::string jobs = "1";
    std::optional<std::string> files_from;
    std::optional<std::string> shard;
    bool skip_done = false;
    std::optional<std::string> report;
    std::string format = "copy";             // copy or wav
    std::optional<std::string> sample_rate;  // WAV only
    bool mono = false;                       // WAV only
    std::optional<std::string> exports;      // list,csv,srt,lab
};

// The settings of a run from the options; throws Error with a usage message when an option has
// no valid value. The output folder is left to the caller.
SettingsSnapshot settings_from_options(const SplitOptions& options);

// The recognition settings of a headless run: the token from SONORIVE_DOUBAO_ACCESS_TOKEN when
// that is set and not empty (then the credential store, which a server may not have, is not
// asked), otherwise from the store, as the window reads them.
ConfigObject cli_recognition_settings();

// Adds "split" to `app`. When it runs, it sets `exit_code`.
void register_split_command(CLI::App& app, int& exit_code);

int run_split(const SplitOptions& options);

// What sonorive-cli prints after a run of `total` files: how many were finished and how many
// failed, then each failed file with its message again, so that a long batch's failures are not
// lost in its scroll.
std::string _run_summary(const RunOutcome& outcome, size_t total);

}  // namespace sonorive
