// Placeholder: raster arrives with the picture work.
#include "cli.h"

#include <CLI/CLI.hpp>

namespace nimbrel {

void AddRasterCommand(CLI::App&, CliIo&) {}

} // namespace nimbrel
