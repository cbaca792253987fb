#pragma once
// nimbrel-cli as a function, so tests run it in-process on string streams.
#include <cstddef>
#include <ostream>

namespace CLI {
class App;
class Validator;
} // namespace CLI

namespace nimbrel {

struct CliIo {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false; // draw a progress bar on err
    double waitSeconds = 60;    // for a file another program holds locked (--wait)
};

// Exit status: 0 done, 1 the operation failed (message on err), 2 usage.
// Every command, in process (nimbrel_cli, which needs Qt for the pictures).
int RunCli(int argc, const char* const* argv, CliIo io);

// The same with the picture commands (raster, overview) registered by
// addPictureCommands: the settings commands need no Qt, so the nimbrel-cli
// program registers placeholders there and hands those two commands to
// nimbrel-cli-picture (see main.cpp), starting in a fraction of the time.
using AddCommands = void (*)(CLI::App& app, CliIo& io);
int RunCliWith(int argc, const char* const* argv, CliIo io, AddCommands addPictureCommands);
inline constexpr const char* kPictureCommands[] = {"raster", "overview"};
inline constexpr const char* kRasterAbout =
    "Draw the red sector grid over a map picture and save the result. Paths are taken as given, relative to the "
    "current directory.";
inline constexpr const char* kOverviewAbout =
    "Draw the stored rain or cold chance of every sector as a colour tint over the map, with a legend below it, as "
    "PNG or BMP by the output's extension.";

// Each command group registers its subcommands; the action runs after a
// successful parse and throws UserError on failure.
void AddSettingsCommands(CLI::App& app, CliIo& io);
void AddRasterCommand(CLI::App& app, CliIo& io);
void AddOverviewCommand(CLI::App& app, CliIo& io);
void AddImportCommand(CLI::App& app, CliIo& io);
void AddFixSectorNamesCommand(CLI::App& app, CliIo& io);

// --wait SECONDS, for the commands that lock a file.
void AddWaitOption(CLI::App* command, CliIo& io);

// Refuses an empty value ("--settings="): it names no file.
CLI::Validator NonEmptyPath();

// For a program that touches many MB once (an apply over thousands of
// sectors, a large picture): a page fault per 4 KiB page costs more than the
// work on it. The heap is kept in one piece and never given back (what one
// step freed, the next uses again), pad bytes of it are reserved up front,
// and 2 MiB pages are asked for where the system gives them on request.
void UseLargePages(size_t pad);

} // namespace nimbrel
