#pragma once
// The console password: where it comes from, and a buffer that forgets it.
// It travels to the server in clear text, so it must at least not linger
// here: it is never copied into a std::string (whose moves and growth leave
// copies behind), never written anywhere, never part of an error's text.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr const char* kPasswordVariable = "NIMBREL_CONSOLE_PASSWORD";
// Longer first lines are refused rather than cut: a cut password would
// only fail at the server, with a misleading "refused the password".
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Bytes of a fixed capacity, wiped when destroyed or moved from; move only.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    ~Secret() { wipe(); }
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Another buffer with the same bytes, for a caller that needs it twice.
    Secret copy() const { return Secret(view()); }
    std::string_view view() const { return {data_.get(), size_}; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // Appends a byte; false (and nothing appended) once the capacity,
    // kMaxPasswordBytes or the length given to the constructor, is full.
    bool push_back(char c);
    void pop_back();
    void wipe();

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct PasswordRequest {
    std::string passwordFile; // --password-file; empty when not given
    std::string prompt;       // what the terminal shows before reading
};

// The password from, in this order: the file request.passwordFile when it
// is given; else the environment variable NIMBREL_CONSOLE_PASSWORD when set
// and not empty; else the terminal. Throws UserError when none can give one.
Secret ReadConsolePassword(const PasswordRequest& request);

// The first line of a regular file (CR and LF stripped) that neither group
// nor others may read. Throws UserError naming the file (and its mode when
// that is why), or saying that its first line is empty or too long.
Secret ReadPasswordFile(const std::string& path);

// The password the environment holds (kPasswordVariable), as the system
// keeps it; empty where unset. Throws UserError where it is too long.
Secret PasswordFromEnvironment();

// Asks on the controlling terminal (/dev/tty; else standard input when it
// is one, the prompt then on standard error) with echo off. The terminal's
// settings come back when the line is read, and also when SIGINT, SIGTERM,
// SIGHUP or SIGQUIT arrive meanwhile (the signal is then raised again with
// the handler the program had). Throws UserError without a terminal.
Secret AskPassword(const std::string& prompt);

// The same on the terminal open at fd, the prompt written to promptFd.
Secret AskPasswordOn(int fd, int promptFd, const std::string& prompt);

} // namespace nimbrel
