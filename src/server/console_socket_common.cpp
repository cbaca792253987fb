/*
 * Helpers shared by the system-specific socket code: recognizing loopback, unspecified and
 * localhost hosts, reducing an address to raw bytes for comparison with this machine's own
 * interface addresses, and connecting to each resolved address in turn. ConnectEach splits the
 * time left among the remaining addresses and reports one status for all of them.
 */
#include "console_socket_internal.h"

#include <algorithm>
#include <cctype>

namespace nimbrel::net::detail {

bool IsLoopbackOrAny(const sockaddr* sa)
{
    if (sa->sa_family == AF_INET) {
        // After ntohl the first octet is the top byte, so 127.x.x.x matches; INADDR_ANY is
        // 0.0.0.0.
        const auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
        return (addr >> 24) == 127 || addr == INADDR_ANY;
    }
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        // For ::ffff:a.b.c.d, byte 12 is the first IPv4 octet.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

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

// Changes host in place: lowercased, one trailing dot removed.
bool IsLocalhostName(std::string& host)
{
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    // The size check needs at least one byte before ".localhost", which is 10 bytes.
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

bool EveryAddressOwn(const addrinfo* list, const std::vector<std::string>& own)
{
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (IsLoopbackOrAny(a->ai_addr))
            continue;
        const std::string bytes = AddressBytes(a->ai_addr);
        // An unknown family gives empty bytes and counts as not own; an empty list returns true.
        if (bytes.empty() || std::find(own.begin(), own.end(), bytes) == own.end())
            return false;
    }
    return true;
}

NetResult ConnectEach(const addrinfo* list, Clock::time_point deadline,
                      const std::function<NetResult(const addrinfo&, Clock::time_point)>& connectOne,
                      const std::string& refusedReason)
{
    std::vector<const addrinfo*> tries;
    for (const addrinfo* a = list; a; a = a->ai_next)
        tries.push_back(a);
    NetResult outcome{NetStatus::Failed, "no address"};
    bool refused = false, timedOut = false;
    for (std::size_t i = 0; i < tries.size(); ++i) {
        // With 6 s left and 3 addresses, the first gets 2 s; time it leaves unused goes to the
        // others.
        const auto share = (deadline - Clock::now()) / static_cast<long>(tries.size() - i);
        NetResult r = connectOne(*tries[i], Clock::now() + share);
        if (r.status == NetStatus::Done)
            return r;
        refused = refused || r.status == NetStatus::Refused;
        timedOut = timedOut || r.status == NetStatus::TimedOut;
        if (r.status == NetStatus::Failed)
            outcome = r;
    }
    // TimedOut wins over Refused, which wins over the last Failed; no addresses gives Failed "no
    // address".
    if (timedOut)
        return {NetStatus::TimedOut, {}};
    if (refused)
        return {NetStatus::Refused, refusedReason};
    return outcome;
}

} // namespace nimbrel::net::detail
