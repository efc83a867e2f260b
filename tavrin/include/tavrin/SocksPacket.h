// SOCKS 4, 4a and 5 client packets as CExSocket builds and reads them. The unions hold the
// fields in host order (except IPv4 addresses, which stay in network order in memory); the wire
// form, with every number big-endian, is written by CExSocket::SOP_Pack and read by
// CExSocket::SOP_RecvPacket.
#pragma once

#include <cstdint>

namespace tavrin {

// Packet type codes: requests 1 to 5, replies 0x21 to 0x25.
enum SocksPacketType : int {
    SOCKS_REQ_V4 = 1,                 // 04, command, port, IPv4 address, user id, 00
    SOCKS_REQ_V4A = 2,                // as V4 with address 0.0.0.1, then host name, 00
    SOCKS_REQ_V5_AUTH = 3,            // 05, method count, methods
    SOCKS_REQ_V5_AUTH_PASSWD = 4,     // 01, user length, user, password length, password
    SOCKS_REQ_V5 = 5,                 // 05, command, 00, address type, address, port
    SOCKS_REP_V4 = 0x21,              // version, result, port, IPv4 address
    SOCKS_REP_V4A = 0x22,             // the same
    SOCKS_REP_V5_AUTH = 0x23,         // version, chosen method
    SOCKS_REP_V5_AUTH_PASSWD = 0x24,  // version, status
    SOCKS_REP_V5 = 0x25,              // version, reply, reserved, address type, address, port
};

// SOCKS 5 address types.
enum SocksAddressType : uint8_t {
    SOCKS_ADDR_IPV4 = 1,    // 4 bytes
    SOCKS_ADDR_DOMAIN = 3,  // a length byte, then that many name bytes
    SOCKS_ADDR_IPV6 = 4,    // 16 bytes
};

inline constexpr uint8_t SOCKS_CMD_CONNECT = 1;
inline constexpr uint8_t SOCKS_METHOD_NO_AUTH = 0;
inline constexpr uint8_t SOCKS_METHOD_USER_PASSWORD = 2;
inline constexpr uint8_t SOCKS_METHOD_REFUSED = 0xFF;
inline constexpr uint8_t SOCKS4_REQUEST_GRANTED = 90;  // 'Z'
// The most bytes a user name, a password or a domain name may have (its length is one byte).
inline constexpr int kSocksMaxFieldLength = 255;

// A request. String and byte pointers are borrowed; a null string counts as empty. Length
// bytes on the wire are taken from the strings themselves; the length fields only mirror them.
union _tagSocksReqPacket {
    struct {
        uint8_t version;      // 4
        uint8_t command;
        uint16_t port;
        uint32_t address;     // network order in memory
        const char* userId;
        uint8_t terminator;   // 0
    } socks4;
    struct {
        uint8_t version;      // 4
        uint8_t command;
        uint16_t port;
        uint32_t address;     // ignored: the wire always carries 0.0.0.1
        const char* userId;
        uint8_t terminator1;  // 0
        const char* host;
        uint8_t terminator2;  // 0
    } socks4a;
    struct {
        uint8_t version;      // 5
        uint8_t methodCount;
        const uint8_t* methods;
    } socks5Auth;
    struct {
        uint8_t version;      // 1
        uint8_t userLength;
        const char* user;
        uint8_t passwordLength;
        const char* password;
    } socks5AuthPasswd;
    struct {
        uint8_t version;      // 5
        uint8_t command;
        uint8_t reserved;     // 0
        uint8_t addressType;  // SocksAddressType
        const char* address;  // 4 bytes, a length byte and the name, or 16 bytes
        uint16_t port;
    } socks5;
};

// A reply. Clear it before use; SOP_RecvPacket clears it again. The bound address of a SOCKS 5
// reply is a malloc'ed block owned by the caller: free it with CExSocket::SOP_FreeReply.
union _tagSocksRepPacket {
    struct {
        uint8_t version;
        uint8_t result;
        uint16_t port;
        uint32_t address;  // network order in memory
    } socks4;
    struct {
        uint8_t version;
        uint8_t method;
    } socks5Auth;
    struct {
        uint8_t version;
        uint8_t status;
    } socks5AuthPasswd;
    struct {
        uint8_t version;
        uint8_t reply;
        uint8_t reserved;
        uint8_t addressType;
        char* boundAddress;  // NUL-terminated block: 4 or 16 address bytes, or the name; or null
        uint16_t boundPort;
    } socks5;
};

}  // namespace tavrin
