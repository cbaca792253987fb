#pragma once
// A second process holding a file open for reading or writing, as the game
// server holds its save, on every system: a forked Holder on POSIX
// systems; on Windows this test program started again (its main calls
// RunHoldingProcess first).
#include "child_process.h"
#include "holder.h"

#include <fcntl.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include "win32.h"
#endif

namespace nimbrel::testing {

class HoldingProcess {
public:
    // flags as open() takes them: O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND.
    HoldingProcess(const std::string& path, int flags)
#ifdef _WIN32
        : child_({"--hold-open", path, std::to_string(flags)}), path_(path)
    {
        ready_ = child_.readLine() == "holding";
    }
#else
        : holder_(path, flags)
    {
    }
#endif

#ifdef _WIN32
    bool ready() const { return ready_; }
    int pid() const { return child_.pid(); }
    // Why apply and restore refuse while this process writes the file named
    // `base`: named where the system can tell who writes (the Restart
    // Manager on Windows; wine's names nobody).
    std::string writerReason(const std::string& base) const
    {
        for (const win32::ProcessName& p : win32::ProcessesUsing(path_))
            if (int(p.pid) == pid())
                return base + " is open for writing by process " + std::to_string(pid()) + " (" + p.name +
                       "): wait until its save ends";
        return base + " is open for writing by another process: wait until its save ends";
    }
#else
    bool ready() const { return holder_.ready(); }
    int pid() const { return holder_.pid(); }
    std::string writerReason(const std::string& base) const
    {
        return base + " is open for writing by process " + std::to_string(pid()) + " (" + kHolderName +
               "): wait until its save ends";
    }
#endif

private:
#ifdef _WIN32
    ChildProcess child_;
    std::string path_;
    bool ready_ = false;
#else
    Holder holder_;
#endif
};

// The second process's side, for the main of a program using
// HoldingProcess: whether args ask for it; if so it has held the file
// until the parent let go, and the program ends with *status.
inline bool RunHoldingProcess(const std::vector<std::string>& args, int* status)
{
    if (args.size() != 4 || args[1] != "--hold-open")
        return false;
#ifdef _WIN32
    // Shared as the C runtime's fopen shares: others may read and write,
    // not delete.
    const int flags = std::stoi(args[3]);
    DWORD access = GENERIC_READ;
    if (flags & O_APPEND)
        access = FILE_APPEND_DATA | ((flags & O_RDWR) ? GENERIC_READ : 0);
    else if (flags & O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & O_WRONLY)
        access = GENERIC_WRITE;
    HANDLE h = CreateFileW(win32::SystemPath(args[2]).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    HoldUntilReleased(h == INVALID_HANDLE_VALUE ? "failed" : "holding");
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    *status = h == INVALID_HANDLE_VALUE ? 1 : 0;
#else
    // Forked Holders need no second start here; say so rather than hang.
    *status = 2;
#endif
    return true;
}

} // namespace nimbrel::testing
