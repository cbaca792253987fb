// nimbrel-cli without Qt: the settings commands run here; raster and
// overview, which need Qt's pictures, are handed to nimbrel-cli-picture
// beside this program, so apply, set and show start without loading Qt.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// An apply keeps a few bytes for each sector of each map: some MB that it
// touches once. A page fault per 4 KiB page costs more than the work on
// them, so the heap is kept in one piece, never given back (what the
// settings took is used again by the scan), and asks for 2 MiB pages where
// the system gives them on request.
void UseLargePages()
{
    constexpr size_t kPad = size_t(64) << 20, kLarge = size_t(2) << 20;
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(kPad));
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    void* grow = malloc(kLarge); // the heap grows by this and the pad
    const uintptr_t from = (before + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kLarge - 1);
    if (grow && to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // only advice
    free(grow);
}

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
    UseLargePages();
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
