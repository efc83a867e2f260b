// The machine's own IPv4 addresses with their network masks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct ifaddrs;

namespace palomir {

// One local address and its mask, 4 bytes each in network order (a.b.c.d as bytes 0..3).
struct IpAddressPair {
    std::array<uint8_t, 4> address{};
    std::array<uint8_t, 4> mask{};

    bool operator==(const IpAddressPair&) const = default;
};

// The list never holds more pairs than this.
inline constexpr size_t kMaxLocalAddresses = 10;

// The IPv4 addresses of the machine's interfaces (loopback included) with their masks, in the
// order the system lists them, at most kMaxLocalAddresses; empty when they cannot be read.
std::vector<IpAddressPair> ReadLocalAddresses();

// The same, taken from a getifaddrs list: entries without an IPv4 address are skipped, a
// missing mask counts as 0.0.0.0.
std::vector<IpAddressPair> LocalAddressesFrom(const ifaddrs* list);

}  // namespace palomir
