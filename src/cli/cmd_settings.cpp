// Placeholder: apply, set and show arrive with the settings engine.
#include "cli.h"

#include <CLI/CLI.hpp>

namespace nimbrel {

void AddSettingsCommands(CLI::App&, CliIo&) {}

} // namespace nimbrel
