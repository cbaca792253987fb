#pragma once
// nimbrel-cli as a function, so tests run it in-process on string streams.
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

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
    // Set where this process has no icon reader (nimbrel-cli has no Qt):
    // raster and overview call it with a map that is an icon before they
    // read anything. It hands the whole command to the picture helper, or
    // throws why it cannot.
    std::function<void(const std::string& map)> iconHandOver = nullptr;
};

// Exit status: 0 done, 1 the operation failed (message on err), 2 usage.
int RunCli(int argc, const char* const* argv, CliIo io);

// Calls io.iconHandOver when it is set and the map is an icon.
void HandOverIcon(CliIo& io, const std::string& map);

// Each command group registers its subcommands; the action runs after a
// successful parse and throws UserError on failure.
void AddSettingsCommands(CLI::App& app, CliIo& io);
void AddRasterCommand(CLI::App& app, CliIo& io);
void AddOverviewCommand(CLI::App& app, CliIo& io);
void AddImportCommand(CLI::App& app, CliIo& io);
void AddFixSectorNamesCommand(CLI::App& app, CliIo& io);

// apply --live and its console.
struct LiveArgs {
    bool live = false;
    std::string console; // HOST:PORT; empty: the operator types the LOAD lines
    std::string account;
    std::string passwordFile;
};
// After apply's --create, --backup and --allow-no-backup, which --live excludes.
void AddLiveOptions(CLI::App* apply, LiveArgs& args);
void RunLiveApply(const std::string& settings, const std::string& world, const std::string& serverSettings,
                  bool dryRun, const LiveArgs& args, CliIo& io);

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
