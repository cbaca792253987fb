#include "console_password.h"

#include "file_errors.h"
#include "user_error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace nimbrel {

namespace {

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The terminal the password is read on, and the program's own handlers,
// for a signal that arrives meanwhile.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int g_terminal = -1;
termios g_saved{};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];
volatile sig_atomic_t g_interrupted = 0;
int g_wake = -1; // written by the handler, which may run on another thread

// Echo comes back first, then the program's own handling of the signal
// (by default: the end) takes over.
void RestoreAndRaise(int sig)
{
    tcsetattr(g_terminal, TCSANOW, &g_saved);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (g_installed[i]) {
            sigaction(kSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    g_interrupted = 1;
    (void)!write(g_wake, "", 1);
    raise(sig);
}

// Echo off on the terminal at fd for the life of the object. The signals
// above stay blocked on this thread but while waitForInput() waits, and
// the handler wakes that wait through a pipe when it runs on another: a
// signal between a check and a blocking read would otherwise leave the
// read waiting with the terminal already given back.
class EchoOff {
public:
    explicit EchoOff(int fd)
    {
        sigset_t ours;
        sigemptyset(&ours);
        for (const int sig : kSignals)
            sigaddset(&ours, sig);
        sigprocmask(SIG_BLOCK, &ours, &mask_);
        if (tcgetattr(fd, &g_saved) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            const int err = errno;
            sigprocmask(SIG_SETMASK, &mask_, nullptr);
            throw UserError("Cannot read the password from the terminal", {}, std::strerror(err));
        }
        g_wake = wake_[1];
        g_terminal = fd;
        g_interrupted = 0;
        struct sigaction act {};
        act.sa_handler = RestoreAndRaise;
        act.sa_mask = ours;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &g_previous[i]);
            g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
            if (g_installed[i])
                sigaction(kSignals[i], &act, nullptr);
        }
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (!g_interrupted)
            tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            if (g_installed[i]) {
                sigaction(kSignals[i], &g_previous[i], nullptr);
                g_installed[i] = false;
            }
        g_terminal = -1;
        g_wake = -1;
        close(wake_[0]);
        close(wake_[1]);
        // A signal that came meanwhile now meets the program's own handling.
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // True when the terminal has input; false when a signal ended the wait.
    bool waitForInput(int fd) const
    {
        for (;;) {
            if (g_interrupted)
                return false;
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            const int n = ppoll(p, 2, nullptr, &mask_);
            if (n > 0 && p[1].revents)
                return false;
            if (n > 0)
                return true;
            if (errno != EINTR && errno != EAGAIN)
                return true; // the read says what is wrong
        }
    }

private:
    sigset_t mask_{};
    int wake_[2] = {-1, -1};
};

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a prompt that cannot be shown does not stop the reading
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

Secret ReadPasswordFile(const std::string& path)
{
    const std::string full = FullPath(path);
    struct stat st {};
    // Looked at before opening, so that a FIFO or a device is never opened.
    if (stat(path.c_str(), &st) != 0)
        throw UserError("Cannot read the password file " + full, path, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw UserError("The password file " + full + " is not a regular file", path);
    const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0)
        throw UserError("Cannot read the password file " + full, path, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw UserError("The password file " + full + " is not a regular file", path);
    if (st.st_mode & (S_IRGRP | S_IROTH))
        throw UserError("The password file " + full + " may be read by group or others (mode " + ModeText(st.st_mode) +
                            "): make it private with chmod 600",
                        path);
    Secret secret;
    char chunk[256];
    bool lineEnded = false, tooLong = false;
    while (!lineEnded && !tooLong) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            explicit_bzero(chunk, sizeof chunk);
            throw UserError("Cannot read the password file " + full, path, std::strerror(err));
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n && !lineEnded && !tooLong; ++i) {
            if (chunk[i] == '\n')
                lineEnded = true;
            else
                tooLong = !secret.push_back(chunk[i]);
        }
    }
    explicit_bzero(chunk, sizeof chunk);
    if (tooLong)
        throw UserError("The first line of the password file " + full + " is longer than " +
                            std::to_string(kMaxPasswordBytes) + " bytes",
                        path);
    if (!secret.empty() && secret.view().back() == '\r')
        secret.pop_back();
    if (secret.empty())
        throw UserError("The password file " + full + " holds no password on its first line", path);
    return secret;
}

Secret AskPasswordOn(int fd, int promptFd, const std::string& prompt)
{
    Secret secret;
    bool tooLong = false, ended = false;
    {
        const EchoOff quiet(fd);
        WriteAll(promptFd, prompt);
        while (quiet.waitForInput(fd)) {
            char c = 0;
            const ssize_t n = read(fd, &c, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                throw UserError("Cannot read the password from the terminal", {}, std::strerror(errno));
            if (n == 0 || c == '\n') {
                ended = n == 1;
                c = 0;
                break;
            }
            if (c != '\r' && !secret.push_back(c))
                tooLong = true;
            c = 0;
        }
    }
    WriteAll(promptFd, "\n"); // the Enter that echo did not show
    if (g_interrupted)
        throw UserError("Password entry interrupted");
    if (tooLong)
        throw UserError("The password typed is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
    if (secret.empty())
        throw UserError(ended ? "No password entered" : "No password entered (the terminal's input ended)");
    return secret;
}

Secret PasswordFromEnvironment()
{
    const char* value = std::getenv(kPasswordVariable);
    if (!value || !*value)
        return {};
    const std::string_view text(value);
    if (text.size() > kMaxPasswordBytes)
        throw UserError(std::string(kPasswordVariable) + " is longer than " + std::to_string(kMaxPasswordBytes) +
                        " bytes");
    return Secret(text);
}

Secret AskPassword(const std::string& prompt)
{
    const Fd tty(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (tty.get() >= 0)
        return AskPasswordOn(tty.get(), tty.get(), prompt);
    if (isatty(STDIN_FILENO))
        return AskPasswordOn(STDIN_FILENO, STDERR_FILENO, prompt);
    throw UserError(std::string("No console password: set ") + kPasswordVariable +
                    ", give --password-file FILE, or run on a terminal");
}

} // namespace nimbrel
