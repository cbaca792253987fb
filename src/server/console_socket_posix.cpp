#include "console_socket.h"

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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Waits for events on fd until deadline; 1 ready, 0 timed out, -1 errno.
int WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MillisLeft(deadline));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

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
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0)
        return {NetStatus::Failed, std::strerror(errno)};
    int err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            const int ready = WaitFor(fd, POLLOUT, deadline);
            if (ready == 0) {
                ::close(fd);
                return {NetStatus::TimedOut, {}};
            }
            socklen_t len = sizeof err;
            if (ready < 0)
                err = errno;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        return {err == ECONNREFUSED ? NetStatus::Refused : NetStatus::Failed, std::strerror(err)};
    }
    fdOut = fd;
    return {};
}

bool IsLoopbackOrAny(const sockaddr* sa)
{
    if (sa->sa_family == AF_INET) {
        const auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
        return (addr >> 24) == 127 || addr == INADDR_ANY;
    }
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

// An address's bytes, an IPv4-mapped IPv6 address as its IPv4 address.
std::string AddressBytes(const sockaddr* sa)
{
    if (sa->sa_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
        return {reinterpret_cast<const char*>(&a), sizeof a};
    }
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            return {reinterpret_cast<const char*>(a.s6_addr) + 12, 4};
        return {reinterpret_cast<const char*>(a.s6_addr), sizeof a.s6_addr};
    }
    return {};
}

} // namespace

NetResult TcpStream::connect(const std::string& host, int port, Clock::time_point deadline)
{
    close();
    AddrInfo addrs;
    if (const int code = Resolve(host, std::to_string(port).c_str(), addrs); code != 0)
        return {NetStatus::NoHost, ResolveReason(code)};
    std::vector<const addrinfo*> tries;
    for (const addrinfo* a = addrs.list; a; a = a->ai_next)
        tries.push_back(a);
    // A refusal says most about the server (nothing listens), a time-out
    // more than an unreachable family (no IPv6 route beside working IPv4).
    NetResult outcome{NetStatus::Failed, "no address"};
    bool refused = false, timedOut = false;
    for (std::size_t i = 0; i < tries.size(); ++i) {
        const auto share = (deadline - Clock::now()) / static_cast<long>(tries.size() - i);
        int fd = -1;
        NetResult r = ConnectOne(*tries[i], Clock::now() + share, fd);
        if (r.status == NetStatus::Done) {
            handle_ = fd;
            return r;
        }
        refused = refused || r.status == NetStatus::Refused;
        timedOut = timedOut || r.status == NetStatus::TimedOut;
        if (r.status == NetStatus::Failed)
            outcome = r;
    }
    if (timedOut)
        return {NetStatus::TimedOut, {}};
    if (refused)
        return {NetStatus::Refused, std::strerror(ECONNREFUSED)};
    return outcome;
}

NetResult TcpStream::sendAll(std::string_view bytes, Clock::time_point deadline)
{
    const int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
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
        const ssize_t n = ::recv(fd, buf, std::min(max, sizeof buf), 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0)
            return {NetStatus::Closed, {}};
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
    handle_ = kNone;
}

bool IsThisMachine(const std::string& hostIn)
{
    std::string host = hostIn;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    // Names under "localhost" are loopback whatever a resolver says.
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")))
        return true;
    AddrInfo addrs;
    if (host.empty() || Resolve(host, nullptr, addrs) != 0 || !addrs.list)
        return false;
    std::vector<std::string> own;
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (const ifaddrs* i = ifs; i; i = i->ifa_next)
            if (i->ifa_addr)
                own.push_back(AddressBytes(i->ifa_addr));
        freeifaddrs(ifs);
    }
    // Every address, since a connection may go to any of them.
    for (const addrinfo* a = addrs.list; a; a = a->ai_next) {
        if (IsLoopbackOrAny(a->ai_addr))
            continue;
        const std::string bytes = AddressBytes(a->ai_addr);
        if (bytes.empty() || std::find(own.begin(), own.end(), bytes) == own.end())
            return false;
    }
    return true;
}

} // namespace nimbrel::net
