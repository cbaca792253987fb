#pragma once
// What the console's sockets do alike on every system: which addresses are
// this machine's, and trying a host's addresses in turn. Each system's
// console_socket file gives the calls that differ.
#include "console_socket.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <functional>
#include <string>
#include <vector>

namespace nimbrel::net::detail {

// Loopback (127/8, ::1, an IPv4-mapped 127/8) or unspecified (0.0.0.0, ::).
bool IsLoopbackOrAny(const sockaddr* sa);
// An address's bytes, an IPv4-mapped IPv6 address as its IPv4 address;
// empty for another family.
std::string AddressBytes(const sockaddr* sa);
// The host as compared: lower case, without a final dot. True where it is
// loopback by name ("localhost" and the names under it), whatever a
// resolver says.
bool IsLocalhostName(std::string& host);
// Whether every address is loopback, unspecified or one of own (as
// AddressBytes gives them): a connection may go to any of them.
bool EveryAddressOwn(const addrinfo* list, const std::vector<std::string>& own);
// Connects to the first address that accepts, each tried in turn with a
// fair share of the time left; connectOne keeps the socket it connects. A
// refusal says most about the server (nothing listens), a time-out more
// than an unreachable family (no IPv6 route beside working IPv4).
NetResult ConnectEach(const addrinfo* list, Clock::time_point deadline,
                      const std::function<NetResult(const addrinfo&, Clock::time_point)>& connectOne,
                      const std::string& refusedReason);

} // namespace nimbrel::net::detail
