/*
 * These functions list the IPv4 address and netmask pairs of the local interfaces, read through
 * getifaddrs. LocalAddressesFrom walks a given list, so it also takes a hand-built one, and stops
 * at kMaxLocalAddresses. ReadLocalAddresses owns the system list and frees it.
 */
#include "platform/LocalAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace palomir {

namespace {

// The memcpy into a sockaddr_in avoids reading through a cast pointer. A null pointer or any
// family other than AF_INET leaves the four bytes zero.
std::array<uint8_t, 4> Ipv4Bytes(const sockaddr* address) {
    std::array<uint8_t, 4> bytes{};
    if (address && address->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        std::memcpy(bytes.data(), &in.sin_addr.s_addr, 4);  // already in network order
    }
    return bytes;
}

}  // namespace

std::vector<IpAddressPair> LocalAddressesFrom(const ifaddrs* list) {
    std::vector<IpAddressPair> pairs;
    for (const ifaddrs* entry = list; entry && pairs.size() < kMaxLocalAddresses;
         entry = entry->ifa_next) {
        // Entries without an address, or with a non-IPv4 address, are skipped and do not count
        // toward the limit.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        pairs.push_back({Ipv4Bytes(entry->ifa_addr), Ipv4Bytes(entry->ifa_netmask)});
    }
    return pairs;
}

std::vector<IpAddressPair> ReadLocalAddresses() {
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the result is an empty list. On success the pairs are copied out before
    // the system list is freed.
    if (::getifaddrs(&list) != 0) return {};
    std::vector<IpAddressPair> pairs = LocalAddressesFrom(list);
    ::freeifaddrs(list);
    return pairs;
}

}  // namespace palomir
