#pragma once
// A second process holding a file open for reading or writing, as the game
// server holds its save, on every system: a forked Holder on POSIX
// systems; on Windows this test program started again (its main is
// second_process_main.cpp).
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
        : child_({"--hold-open", path, std::to_string(flags), "fopen"}), path_(path)
    {
        ready_ = child_.readLine() == "open";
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

} // namespace nimbrel::testing
