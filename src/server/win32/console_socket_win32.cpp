// The admin console's TCP stream on Windows: Winsock, started once, with
// WSAPoll for the deadlines; this machine's addresses from
// GetAdaptersAddresses.
#include "console_socket_internal.h" // Winsock's headers, before any other of Windows

#include <iphlpapi.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace nimbrel::net {

namespace {

// Winsock answers nothing before WSAStartup; the process keeps it.
bool Started()
{
    // Runs once for the whole process, thread-safe as a function-local static; a failed WSAStartup
    // is remembered and not retried.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Gives the system's message for a Winsock or getaddrinfo code in UTF-8, trimmed of trailing line
// breaks, blanks and periods; a code with no text becomes "Winsock error" and the number.
std::string ErrorText(int code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    }
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "Winsock error " + std::to_string(code) : out;
}

int MillisLeft(Clock::time_point deadline)
{
    // Rounded up so 0.3 ms left waits 1 ms rather than returning at once; clamped to 0 once past,
    // and to one day so it fits WSAPoll's int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// 1 ready, 0 timed out, -1 with WSAGetLastError().
int WaitFor(SOCKET s, short events, Clock::time_point deadline)
{
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return WSAPoll(&p, 1, MillisLeft(deadline));
}

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo()
    {
        if (list)
            freeaddrinfo(list);
    }
};

int Resolve(const std::string& host, const char* service, AddrInfo& out)
{
    // A failed WSAStartup is reported as WSANOTINITIALISED, a code ErrorText can describe.
    if (!Started())
        return WSANOTINITIALISED;
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike, in the resolver's order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(host.c_str(), service, &hints, &out.list);
}

NetResult ConnectOne(const addrinfo& a, Clock::time_point deadline, SOCKET& out)
{
    // Made non-inheritable at creation and non-blocking before connect; it stays non-blocking,
    // which is why sendAll and receive handle WSAEWOULDBLOCK.
    SOCKET s = WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return {NetStatus::Failed, ErrorText(WSAGetLastError())};
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int err = 0;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        err = WSAGetLastError();
        // WSAEWOULDBLOCK means the connection is under way; writable means it ended either way,
        // and SO_ERROR tells whether it succeeded.
        if (err == WSAEWOULDBLOCK) {
            const int ready = WaitFor(s, POLLWRNORM, deadline);
            if (ready == 0) {
                closesocket(s);
                return {NetStatus::TimedOut, {}};
            }
            int len = sizeof err;
            if (ready < 0)
                err = WSAGetLastError();
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
                err = WSAGetLastError();
        }
    }
    if (err != 0) {
        closesocket(s);
        // Only a refusal gets its own status; every other error is Failed with its text.
        return {err == WSAECONNREFUSED ? NetStatus::Refused : NetStatus::Failed, ErrorText(err)};
    }
    out = s;
    return {};
}

} // namespace

// Drops any earlier connection, resolves host and port, and lets detail::ConnectEach try the
// addresses until the deadline; the lambda stores a socket in handle_ only on Done, ConnectOne
// having closed every failed one.
NetResult TcpStream::connect(const std::string& host, int port, Clock::time_point deadline)
{
    close();
    AddrInfo addrs;
    if (const int code = Resolve(host, std::to_string(port).c_str(), addrs); code != 0)
        return {NetStatus::NoHost, ErrorText(code)};
    return detail::ConnectEach(
        addrs.list, deadline,
        [&](const addrinfo& a, Clock::time_point until) {
            SOCKET s = INVALID_SOCKET;
            NetResult r = ConnectOne(a, until, s);
            if (r.status == NetStatus::Done)
                handle_ = static_cast<std::intptr_t>(s);
            return r;
        },
        ErrorText(WSAECONNREFUSED));
}

NetResult TcpStream::sendAll(std::string_view bytes, Clock::time_point deadline)
{
    const SOCKET s = static_cast<SOCKET>(handle_);
    while (!bytes.empty()) {
        // At most 1 MiB per send so the length fits an int; a partial send loops with the rest.
        const int n = ::send(s, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)), 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int err = WSAGetLastError();
        if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN)
            return {NetStatus::Closed, ErrorText(err)};
        if (err != WSAEWOULDBLOCK)
            return {NetStatus::Failed, ErrorText(err)};
        // On would-block, waits until writable or the deadline, then tries again.
        const int ready = WaitFor(s, POLLWRNORM, deadline);
        if (ready == 0)
            return {NetStatus::TimedOut, {}};
        if (ready < 0)
            return {NetStatus::Failed, ErrorText(WSAGetLastError())};
    }
    return {};
}

// Returns once the first bytes arrive, appending at most min(max, 16 KiB), so a call may give
// fewer than max bytes; recv returning 0 is the peer's orderly close.
NetResult TcpStream::receive(std::string& out, std::size_t max, Clock::time_point deadline)
{
    const SOCKET s = static_cast<SOCKET>(handle_);
    char buf[16 * 1024];
    for (;;) {
        const int ready = WaitFor(s, POLLRDNORM, deadline);
        if (ready == 0)
            return {NetStatus::TimedOut, {}};
        if (ready < 0)
            return {NetStatus::Failed, ErrorText(WSAGetLastError())};
        const int n = ::recv(s, buf, static_cast<int>(std::min(max, sizeof buf)), 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0)
            return {NetStatus::Closed, {}};
        const int err = WSAGetLastError();
        // Readiness that still yields would-block is waited for again.
        if (err == WSAEWOULDBLOCK)
            continue;
        if (err == WSAECONNRESET || err == WSAECONNABORTED)
            return {NetStatus::Closed, ErrorText(err)};
        return {NetStatus::Failed, ErrorText(err)};
    }
}

void TcpStream::close()
{
    // A second call does nothing, as handle_ is kNone after the first.
    if (handle_ != kNone)
        closesocket(static_cast<SOCKET>(handle_));
    handle_ = kNone;
}

// True for localhost names, or when detail::EveryAddressOwn finds the host's resolved addresses
// among this machine's unicast adapter addresses; an empty or unresolvable host is false.
bool IsThisMachine(const std::string& hostIn)
{
    std::string host = hostIn;
    if (detail::IsLocalhostName(host))
        return true;
    AddrInfo addrs;
    if (host.empty() || Resolve(host, nullptr, addrs) != 0 || !addrs.list)
        return false;
    std::vector<std::string> own;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW GetAdaptersAddresses sets size to what it needs, so the buffer
    // grows and the call repeats, three tries in all; if it still fails, own stays empty.
    for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        r = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (r == NO_ERROR)
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next)
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
                own.push_back(detail::AddressBytes(u->Address.lpSockaddr));
    return detail::EveryAddressOwn(addrs.list, own);
}

} // namespace nimbrel::net
