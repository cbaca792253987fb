#pragma once
// The operating system's part of talking to the game server's console: a
// TCP stream with deadlines, and whether a host is this machine. Everything
// the system is asked over the network goes through here, so that another
// system needs only another console_socket_*.cpp.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::net {

using Clock = std::chrono::steady_clock;

enum class NetStatus {
    Done,
    TimedOut, // the deadline passed first
    Closed,   // the other side closed or reset the connection
    Refused,  // nobody listens there (every address the host has)
    NoHost,   // the host name does not resolve
    Failed,   // anything else; reason says what
};

struct NetResult {
    NetStatus status = NetStatus::Done;
    std::string reason; // the system's words, for Failed, NoHost and Closed by a reset
};

// One connected TCP stream; move only, closed when destroyed.
class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream() { close(); }
    TcpStream(TcpStream&& other) noexcept
        : handle_(other.handle_)
    {
        other.handle_ = kNone;
    }
    TcpStream& operator=(TcpStream&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = kNone;
        }
        return *this;
    }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Resolves host (a name, an IPv4 address or an IPv6 address without
    // brackets) and connects to the first of its addresses that accepts,
    // each tried in turn with a fair share of the time left until deadline.
    NetResult connect(const std::string& host, int port, Clock::time_point deadline);
    // Sends every byte, or fails; never raises SIGPIPE.
    NetResult sendAll(std::string_view bytes, Clock::time_point deadline);
    // Waits until at least one byte has arrived, then appends what is there
    // (at most max bytes) to out. Closed when the other side has closed.
    NetResult receive(std::string& out, std::size_t max, Clock::time_point deadline);
    void close();
    bool isOpen() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone; // a file descriptor here, a SOCKET elsewhere
};

// Whether connecting to host reaches this machine: a loopback name or
// address, the unspecified address (which Linux connects to this machine),
// or a name whose every address is loopback or one of this machine's own
// interfaces. False when the name does not resolve.
bool IsThisMachine(const std::string& host);

} // namespace nimbrel::net
