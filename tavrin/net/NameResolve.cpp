/*
 * Turns a host text into one IPv4 address. A dotted address is parsed directly, and anything else
 * goes to getaddrinfo limited to IPv4, taking the first IPv4 result. The address list is freed on
 * every path out. GetIP wraps the same lookup and reports failure as INADDR_NONE.
 */
#include "NameResolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "tavrin/ExSocket.h"

namespace tavrin {

namespace net_internal {

bool ResolveIPv4(const char* host, in_addr& address, int& error) {
    if (!host || !*host) {
        error = EAI_NONAME;
        return false;
    }
    if (::inet_pton(AF_INET, host, &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    error = ::getaddrinfo(host, nullptr, &hints, &found);
    if (error != 0) return false;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= socklen_t(sizeof(sockaddr_in))) {
            address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            ::freeaddrinfo(found);
            return true;
        }
    }
    ::freeaddrinfo(found);
    error = EAI_NONAME;
    return false;
}

}  // namespace net_internal

// The result is s_addr, so it is in network byte order.
uint32_t CExSocket::GetIP(const char* host, bool /*useThread*/) {
    in_addr address{};
    int error = 0;
    return net_internal::ResolveIPv4(host, address, error) ? address.s_addr : INADDR_NONE;
}

}  // namespace tavrin
