// Stands in for the config sub-command in builds without it.

#include "cli/config_command.h"

namespace sonorive {

void register_config_command(CLI::App&, int&) {}

}  // namespace sonorive
