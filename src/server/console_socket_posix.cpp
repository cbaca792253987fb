/*
 * POSIX side of the console's TCP stream, built on getaddrinfo, non-blocking sockets and poll.
 * connect resolves the host and hands each address to detail::ConnectEach, whose callback
 * ConnectOne opens and connects one socket and stores it in handle_ on success. sendAll and
 * receive run on that non-blocking descriptor, waiting through WaitFor until the caller's
 * deadline. IsThisMachine checks a host's resolved addresses against this machine's interface
 * addresses.
 */
#include "console_socket_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nimbrel::net {

namespace {

// Milliseconds until deadline for poll: 0 once it has passed.
int MillisLeft(Clock::time_point deadline)
{
    // Rounding up keeps a deadline 0.4 ms away as 1 ms rather than 0, which would make poll report
    // a time-out early; the clamp turns a past deadline into 0 and keeps a distant one within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Waits for events on fd until deadline; 1 ready, 0 timed out, -1 errno.
int WaitFor(int fd, short events, Clock::time_point deadline)
{
    // After EINTR the remaining time is computed again, so interruptions never stretch the wait
    // past deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MillisLeft(deadline));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

// Frees the getaddrinfo list on every return path of its owner.
struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo()
    {
        if (list)
            freeaddrinfo(list);
    }
};

// The system's text for a getaddrinfo failure.
std::string ResolveReason(int code)
{
    // With EAI_SYSTEM the cause is in errno, not in the getaddrinfo code.
    return code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
}

int Resolve(const std::string& host, const char* service, AddrInfo& out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(host.c_str(), service, &hints, &out.list);
}

// One address tried; the socket is left non-blocking.
NetResult ConnectOne(const addrinfo& a, Clock::time_point deadline, int& fdOut)
{
    // Non-blocking, so connect returns EINPROGRESS at once and the deadline bounds the wait
    // instead of the system's connect time-out.
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0)
        return {NetStatus::Failed, std::strerror(errno)};
    int err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        err = errno;
        // The connection goes on in the background; writability marks its end, success or failure.
        if (err == EINPROGRESS || err == EINTR) {
            const int ready = WaitFor(fd, POLLOUT, deadline);
            if (ready == 0) {
                ::close(fd);
                return {NetStatus::TimedOut, {}};
            }
            // Once the socket is writable, SO_ERROR holds the connect outcome, 0 meaning
            // connected.
            socklen_t len = sizeof err;
            if (ready < 0)
                err = errno;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        // Refused is kept apart from Failed so ConnectEach can choose which reason to report.
        return {err == ECONNREFUSED ? NetStatus::Refused : NetStatus::Failed, std::strerror(err)};
    }
    fdOut = fd;
    return {};
}

} // namespace

NetResult TcpStream::connect(const std::string& host, int port, Clock::time_point deadline)
{
    // Releases any earlier socket before handle_ is replaced.
    close();
    AddrInfo addrs;
    if (const int code = Resolve(host, std::to_string(port).c_str(), addrs); code != 0)
        return {NetStatus::NoHost, ResolveReason(code)};
    return detail::ConnectEach(
        addrs.list, deadline,
        [&](const addrinfo& a, Clock::time_point until) {
            int s = -1;
            // handle_ is set only on Done; a failed attempt has already closed its own socket.
            NetResult r = ConnectOne(a, until, s);
            if (r.status == NetStatus::Done)
                handle_ = s;
            return r;
        },
        std::strerror(ECONNREFUSED));
}

NetResult TcpStream::sendAll(std::string_view bytes, Clock::time_point deadline)
{
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET)
            return {NetStatus::Closed, std::strerror(errno)};
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {NetStatus::Failed, std::strerror(errno)};
        // A full send buffer gives EAGAIN; wait for room, with one deadline covering the whole
        // send.
        const int ready = WaitFor(fd, POLLOUT, deadline);
        if (ready == 0)
            return {NetStatus::TimedOut, {}};
        if (ready < 0)
            return {NetStatus::Failed, std::strerror(errno)};
    }
    return {};
}

NetResult TcpStream::receive(std::string& out, std::size_t max, Clock::time_point deadline)
{
    const int fd = static_cast<int>(handle_);
    char buf[16 * 1024];
    for (;;) {
        const int ready = WaitFor(fd, POLLIN, deadline);
        if (ready == 0)
            return {NetStatus::TimedOut, {}};
        if (ready < 0)
            return {NetStatus::Failed, std::strerror(errno)};
        // Each call appends at most one chunk of up to min(max, 16 KiB) bytes.
        const ssize_t n = ::recv(fd, buf, std::min(max, sizeof buf), 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0)
            return {NetStatus::Closed, {}};
        // Readiness without data is waited out again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        if (errno == ECONNRESET)
            return {NetStatus::Closed, std::strerror(errno)};
        return {NetStatus::Failed, std::strerror(errno)};
    }
}

void TcpStream::close()
{
    if (handle_ != kNone)
        ::close(static_cast<int>(handle_));
    // Resetting to kNone makes a second close do nothing.
    handle_ = kNone;
}

bool IsThisMachine(const std::string& hostIn)
{
    std::string host = hostIn;
    // IsLocalhostName normalises host in place, so the resolver gets the lower-cased name without
    // its final dot.
    if (detail::IsLocalhostName(host))
        return true;
    AddrInfo addrs;
    if (host.empty() || Resolve(host, nullptr, addrs) != 0 || !addrs.list)
        return false;
    std::vector<std::string> own;
    ifaddrs* ifs = nullptr;
    // If getifaddrs fails, own stays empty and only loopback or unspecified addresses pass.
    if (getifaddrs(&ifs) == 0) {
        for (const ifaddrs* i = ifs; i; i = i->ifa_next)
            if (i->ifa_addr)
                own.push_back(detail::AddressBytes(i->ifa_addr));
        freeifaddrs(ifs);
    }
    return detail::EveryAddressOwn(addrs.list, own);
}

} // namespace nimbrel::net
