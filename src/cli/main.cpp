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
#include <vector>
#include <unistd.h>

namespace {

// Listed in the help like the real commands; never run here.
void AddPlaceholders(CLI::App& app, nimbrel::CliIo&)
{
    app.add_subcommand("raster", nimbrel::kRasterAbout)->allow_extras();
    app.add_subcommand("overview", nimbrel::kOverviewAbout)->allow_extras();
}

// Beside this program's own file (the build tree), else in the installed
// helper folder ../libexec/nimbrel; never found through PATH or the
// environment: the picture program runs with this program's rights. Empty
// when this program's own path is unknown.
std::vector<std::string> PicturePrograms()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string_view path(self, static_cast<size_t>(n));
    const std::string dir(path.substr(0, path.rfind('/') + 1));
    return {dir + "nimbrel-cli-picture", dir + "../libexec/nimbrel/nimbrel-cli-picture"};
}

} // namespace

int main(int argc, char** argv)
{
    nimbrel::UseLargePages(size_t(64) << 20);
    if (argc > 1) {
        for (const char* name : nimbrel::kPictureCommands) {
            if (std::strcmp(argv[1], name) != 0)
                continue;
            const std::vector<std::string> programs = PicturePrograms();
            int besideError = ENOENT;
            for (const std::string& program : programs) {
                execv(program.c_str(), argv);
                if (&program == &programs.front())
                    besideError = errno;
            }
            // The first place is the one to name: the helper folder is only
            // a fallback of installed copies.
            std::cerr << "nimbrel-cli: cannot start "
                      << (programs.empty() ? std::string("nimbrel-cli-picture") : programs.front()) << " ("
                      << std::strerror(besideError) << ")\n";
            return 1;
        }
    }
    return nimbrel::RunCliWith(argc, argv, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1}, AddPlaceholders);
}
