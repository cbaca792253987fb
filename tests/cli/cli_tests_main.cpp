// The CLI tests' program. On Windows it is also the second process some of
// them start (child_process.h): this program again, holding a file locked
// or open for writing until its standard input closes. POSIX tests fork
// their holders instead (scratch.h, holder.h).
#include <gtest/gtest.h>

#ifdef _WIN32
#include "child_process.h"
#include "file_lock.h"
#include "platform.h"
#include "win32.h"

#include <string>
#include <vector>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    using namespace nimbrel;
    const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
    if (args.size() == 3 && args[1] == "--hold-lock") {
        const FileLock lock(args[2]);
        nimbrel::testing::HoldUntilReleased("locked");
        return 0;
    }
    if (args.size() == 3 && args[1] == "--hold-writer") {
        // As the game server writes its save: others may read.
        HANDLE h = CreateFileW(win32::SystemPath(args[2]).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        nimbrel::testing::HoldUntilReleased(h == INVALID_HANDLE_VALUE ? "failed" : "writing");
        CloseHandle(h);
        return 0;
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
