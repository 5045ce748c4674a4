#pragma once

// The run of sonorive-cli split once its files and settings are known: the worker on a thread of
// its own, its messages on the terminal, Ctrl-C, the summary and the exit status.

#include "batch/run_plan.h"
#include "cli/many_files.h"
#include "cli/split_command.h"

namespace CLI {
class App;
}  // namespace CLI

namespace sonorive {

// Adds --jobs, --files-from, --shard, --skip-done and --report to the split command.
void register_many_file_options(CLI::App& split, SplitOptions& options);

// `report` may be null. Returns the exit status.
int run_split_plan(const RunPlan& plan, const SettingsSnapshot& settings, RunReport* report);

}  // namespace sonorive
