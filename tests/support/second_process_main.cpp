// The main of test programs that start themselves again as a second
// process (child_process.h), which holds a file until the parent lets go
// (closes its standard input), having said so on its standard output:
//   --hold-lock PATH               its lock, as another run of ours would
//                                  ("locked");
//   --hold-writer PATH             open for writing, others allowed only to
//                                  read, as the game server writes its save
//                                  ("writing");
//   --hold-open PATH FLAGS [fopen] open with the O_ flags given (access and
//                                  append), others allowed to read, write
//                                  and rename it, or with "fopen" only to
//                                  read and write, as the C runtime's fopen
//                                  shares on Windows ("open").
// Otherwise it runs its tests.
#include "child_process.h"
#include "file_lock.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include "win32.h"
#else
#include <unistd.h>
#endif

namespace {

using nimbrel::testing::HoldUntilReleased;

#ifdef _WIN32
void Hold(const std::string& path, DWORD rights, DWORD sharing, const char* ready)
{
    HANDLE h = CreateFileW(nimbrel::win32::SystemPath(path).c_str(), rights, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    HoldUntilReleased(h == INVALID_HANDLE_VALUE ? "failed" : ready);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}
#else
void Hold(const std::string& path, int flags, const char* ready)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    HoldUntilReleased(fd < 0 ? "failed" : ready);
    if (fd >= 0)
        close(fd);
}
#endif

void HoldOpen(const std::string& path, int flags, bool fopenSharing)
{
#ifdef _WIN32
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD rights = access == O_RDWR ? GENERIC_READ | GENERIC_WRITE : access == O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
    if ((flags & O_APPEND) && access != O_RDONLY)
        rights = (rights & ~DWORD(GENERIC_WRITE)) | FILE_APPEND_DATA | SYNCHRONIZE;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (fopenSharing ? 0 : FILE_SHARE_DELETE);
    Hold(path, rights, sharing, "open");
#else
    (void)fopenSharing;
    Hold(path, flags, "open");
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = nimbrel::platform::Utf8Arguments(argc, argv);
    if (args.size() == 3 && args[1] == "--hold-lock") {
        const nimbrel::FileLock lock(args[2]);
        HoldUntilReleased("locked");
        return 0;
    }
    if (args.size() == 3 && args[1] == "--hold-writer") {
#ifdef _WIN32
        Hold(args[2], GENERIC_WRITE, FILE_SHARE_READ, "writing");
#else
        Hold(args[2], O_WRONLY, "writing");
#endif
        return 0;
    }
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "fopen")) && args[1] == "--hold-open") {
        HoldOpen(args[2], std::stoi(args[3]), args.size() == 5);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
