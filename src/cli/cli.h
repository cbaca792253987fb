#pragma once
// nimbrel-cli as a function, so tests run it in-process on string streams.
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
};

// Exit status: 0 done, 1 the operation failed (message on err), 2 usage.
int RunCli(int argc, const char* const* argv, CliIo io);

// Each command group registers its subcommands; the action runs after a
// successful parse and throws UserError on failure.
void AddSettingsCommands(CLI::App& app, CliIo& io);
void AddRasterCommand(CLI::App& app, CliIo& io);
void AddWeatherCommands(CLI::App& app, CliIo& io);

// Refuses an empty value ("--settings="): it names no file.
CLI::Validator NonEmptyPath();

} // namespace nimbrel
