// Host name resolution for the sockets.
#pragma once

#include <netinet/in.h>

namespace tavrin::net_internal {

// A dotted IPv4 address, or the first IPv4 address getaddrinfo finds for a name. False with
// `error` set to the EAI_* code (or EAI_NONAME for an empty host) when there is none.
bool ResolveIPv4(const char* host, in_addr& address, int& error);

}  // namespace tavrin::net_internal
