// The main of test programs that start themselves again as a second
// process (child_process.h), which holds a file until the parent lets go:
//   --hold-lock PATH         its lock, as another run of ours would;
//   --hold-open PATH FLAGS   open with the O_ flags given (access and
//                            append), as the game server holds its save.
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

// Says "open" once the file is open, "failed" otherwise.
void HoldOpen(const std::string& path, int flags)
{
#ifdef _WIN32
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD rights = access == O_RDWR ? GENERIC_READ | GENERIC_WRITE : access == O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
    if ((flags & O_APPEND) && access != O_RDONLY)
        rights = (rights & ~DWORD(GENERIC_WRITE)) | FILE_APPEND_DATA | SYNCHRONIZE;
    // Others may open it too, and rename it (the server's own save cycle).
    HANDLE h = CreateFileW(nimbrel::win32::SystemPath(path).c_str(), rights,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    nimbrel::testing::HoldUntilReleased(h == INVALID_HANDLE_VALUE ? "failed" : "open");
    CloseHandle(h);
#else
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    nimbrel::testing::HoldUntilReleased(fd < 0 ? "failed" : "open");
    close(fd);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = nimbrel::platform::Utf8Arguments(argc, argv);
    if (args.size() == 3 && args[1] == "--hold-lock") {
        const nimbrel::FileLock lock(args[2]);
        nimbrel::testing::HoldUntilReleased("locked");
        return 0;
    }
    if (args.size() == 4 && args[1] == "--hold-open") {
        HoldOpen(args[2], std::stoi(args[3]));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
