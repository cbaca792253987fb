#pragma once
// A second process holding a file open, as the game server holds its world
// save during a background save.
#include "open_writers.h"

#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace nimbrel::testing {

constexpr const char* kHolderName = "nimbrel-holder";

// The text without its lines that say the open-writer check could not look
// into some process: they describe the machine (an init even root may not
// inspect, other tests' children), not the files a test looks at.
inline std::string WithoutUninspectedWarning(const std::string& text)
{
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find("could not check whether another program") == std::string::npos)
            kept += line;
        at = end;
    }
    if (!kept.empty() && kept.back() == '\n' && (text.empty() || text.back() != '\n'))
        kept.pop_back(); // the warning was the last line
    return kept;
}

#ifndef _WIN32
// A second process that opens path `count` times with flags and holds it
// until destroyed. Mapped: it maps the file (shared and writable unless
// told otherwise), then closes the descriptor, so it holds the file by the
// mapping alone.
class Holder {
public:
    enum Use { Descriptor, Mapped };
    Holder(const std::string& path, int flags, int count = 1, Use use = Descriptor,
           int prot = PROT_READ | PROT_WRITE, int sharing = MAP_SHARED)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, kHolderName);
            for (int i = 0; i < count; ++i) {
                const int fd = open(path.c_str(), flags);
                if (fd < 0)
                    _exit(1);
                if (use == Mapped) {
                    if (mmap(nullptr, 4096, prot, sharing, fd, 0) == MAP_FAILED)
                        _exit(1);
                    close(fd);
                }
            }
            const char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~Holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    nimbrel::OpenWriter writer() const { return {pid_, kHolderName}; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};
#endif

} // namespace nimbrel::testing
