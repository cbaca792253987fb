// nimbrel-cli without Qt: the settings commands run here; raster and
// overview, which need Qt's pictures, are handed to nimbrel-cli-picture
// beside this program, so apply, set and show start without loading Qt.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Listed in the help like the real commands; never run here.
void AddPlaceholders(CLI::App& app, nimbrel::CliIo&)
{
    app.add_subcommand("raster", nimbrel::kRasterAbout)->allow_extras();
    app.add_subcommand("overview", nimbrel::kOverviewAbout)->allow_extras();
}

// Beside this program's own file, never found through PATH or the
// environment: the picture program runs with this program's rights.
std::string PictureProgram()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string_view path(self, static_cast<size_t>(n));
    return std::string(path.substr(0, path.rfind('/') + 1)) + "nimbrel-cli-picture";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (const char* name : nimbrel::kPictureCommands) {
            if (std::strcmp(argv[1], name) != 0)
                continue;
            const std::string program = PictureProgram();
            if (!program.empty())
                execv(program.c_str(), argv);
            std::cerr << "nimbrel-cli: cannot start " << (program.empty() ? "nimbrel-cli-picture" : program) << " ("
                      << std::strerror(errno) << ")\n";
            return 1;
        }
    }
    return nimbrel::RunCliWith(argc, argv, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1}, AddPlaceholders);
}
