/*
 * RunCli runs the command line through RunCliWith, adding the raster and overview commands through
 * AddPictureCommands.
 */
#include "cli.h"

namespace nimbrel {

namespace {

void AddPictureCommands(CLI::App& app, CliIo& io)
{
    AddRasterCommand(app, io);
    AddOverviewCommand(app, io);
}

} // namespace

int RunCli(int argc, const char* const* argv, CliIo io) { return RunCliWith(argc, argv, io, AddPictureCommands); }

} // namespace nimbrel
