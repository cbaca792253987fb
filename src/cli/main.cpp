// nimbrel-cli: every command runs here, without Qt, so each starts in a
// fraction of the time Qt's libraries take to load. Only a map that is an
// icon (.ico), which only Qt's reader reads, is handed with the whole command
// line to nimbrel-cli-picture beside this program; a build without Qt has no
// such helper and says so.
#include "cli.h"

#include "platform.h"
#include "user_error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifdef NIMBREL_PICTURE_HELPER
#include <unistd.h>
#endif

namespace {

#ifdef NIMBREL_PICTURE_HELPER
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

// Replaces this process with the helper, on the same command line; returns
// only by throwing why it could not start.
[[noreturn]] void HandToPictureHelper(char** argv)
{
    const std::vector<std::string> programs = PicturePrograms();
    int besideError = ENOENT;
    for (const std::string& program : programs) {
        execv(program.c_str(), argv);
        if (&program == &programs.front())
            besideError = errno;
    }
    // The first place is the one to name: the helper folder is only a
    // fallback of installed copies.
    throw nimbrel::UserError("cannot start " + (programs.empty() ? std::string("nimbrel-cli-picture") : programs.front()) +
                             " (" + std::strerror(besideError) + ")");
}
#endif

bool IsPictureCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "raster") == 0 || std::strcmp(argv[1], "overview") == 0);
}

} // namespace

int main(int argc, char** argv)
{
    // A 4096 × 4096 picture is some 200 MB of buffers, each touched once;
    // the settings commands touch a few MB.
    nimbrel::UseLargePages(IsPictureCommand(argc, argv) ? size_t(512) << 20 : size_t(64) << 20);
    // Names with any letters: UTF-8 from here on, on every system.
    const std::vector<std::string> args = nimbrel::platform::Utf8Arguments(argc, argv);
    std::vector<const char*> utf8;
    for (const std::string& arg : args)
        utf8.push_back(arg.c_str());
    utf8.push_back(nullptr);
    nimbrel::platform::Utf8Console();
    nimbrel::CliIo io{std::cout, std::cerr, nimbrel::platform::IsTerminal(2)};
#ifdef NIMBREL_PICTURE_HELPER
    io.iconHandOver = [argv](const std::string&) { HandToPictureHelper(argv); };
#else
    io.iconHandOver = [](const std::string& map) {
        throw nimbrel::UserError("Icons need the picture helper, which this build does not have", map);
    };
#endif
    return nimbrel::RunCli(static_cast<int>(args.size()), utf8.data(), io);
}
