// SOCKS packets: the wire size and form of requests, and whether a reply grants the request.
// This is the one place that knows the request layouts on the wire.
#include <cstdlib>
#include <cstring>

#include "tavrin/ExSocket.h"

namespace tavrin {

namespace {

// A null text counts as empty, both for sizes and for packing.
size_t TextLength(const char* text) { return text ? std::strlen(text) : 0; }

// Bytes of a SOCKS 5 address of the given type, or -1 when the type has none we can send.
int Socks5AddressLength(uint8_t addressType, const char* address) {
    switch (addressType) {
    case SOCKS_ADDR_IPV4:
        return 4;
    case SOCKS_ADDR_DOMAIN:
        // The first byte of a domain address is the name's length, so the field is that length
        // plus one.
        return address ? 1 + uint8_t(address[0]) : -1;
    case SOCKS_ADDR_IPV6:
        return 16;
    default:
        return -1;
    }
}

uint8_t* PutBytes(uint8_t* out, const void* bytes, size_t length) {
    if (length) std::memcpy(out, bytes, length);
    return out + length;
}

// Network byte order, so 8080 (0x1F90) is written as 0x1F, 0x90.
uint8_t* PutPort(uint8_t* out, uint16_t port) {
    out[0] = uint8_t(port >> 8);
    out[1] = uint8_t(port);
    return out + 2;
}

}  // namespace

// Must agree byte for byte with SOP_Pack, which fills a buffer of this size. A SOCKS 4 request
// holds version, command, 2 port bytes, 4 address bytes, the user id and its NUL, so 9 plus the
// id; with the id "bob" that is 12. SOCKS 4a adds the host and a second NUL.
int CExSocket::SOP_PacketSize(int type, const _tagSocksReqPacket& packet) {
    switch (type) {
    case SOCKS_REQ_V4:
        return int(9 + TextLength(packet.socks4.userId));
    case SOCKS_REQ_V4A:
        return int(10 + TextLength(packet.socks4a.userId) + TextLength(packet.socks4a.host));
    case SOCKS_REQ_V5_AUTH:
        // Version, count, then one byte per method.
        return 2 + packet.socks5Auth.methodCount;
    case SOCKS_REQ_V5_AUTH_PASSWD:
        // Version plus two length bytes, one before each of the two texts.
        return int(3 + TextLength(packet.socks5AuthPasswd.user) + TextLength(packet.socks5AuthPasswd.password));
    case SOCKS_REQ_V5: {
        const int address = Socks5AddressLength(packet.socks5.addressType, packet.socks5.address);
        // Version, command, reserved byte, type and 2 port bytes make 6; an unsendable type adds
        // nothing here and is refused by SOP_Pack.
        return 6 + (address < 0 ? 0 : address);
    }
    default:
        return 0;
    }
}

// Writes the request in wire order into buffer and returns 0, or -1 when a needed pointer is null
// or a field cannot be encoded; the buffer must hold SOP_PacketSize plus one byte.
int CExSocket::SOP_Pack(int type, const _tagSocksReqPacket& packet, uint8_t* buffer) {
    uint8_t* out = buffer;
    switch (type) {
    case SOCKS_REQ_V4: {
        const auto& p = packet.socks4;
        *out++ = p.version;
        *out++ = p.command;
        out = PutPort(out, p.port);
        // The address is copied raw, so it goes out in the byte order it is stored in.
        out = PutBytes(out, &p.address, 4);
        out = PutBytes(out, p.userId, TextLength(p.userId));
        *out++ = 0;
        break;
    }
    case SOCKS_REQ_V4A: {
        const auto& p = packet.socks4a;
        if (!p.host) return -1;
        *out++ = p.version;
        *out++ = p.command;
        out = PutPort(out, p.port);
        static const uint8_t kMarker[4] = {0, 0, 0, 1};  // "the name follows"
        out = PutBytes(out, kMarker, 4);
        out = PutBytes(out, p.userId, TextLength(p.userId));
        *out++ = 0;
        out = PutBytes(out, p.host, TextLength(p.host));
        *out++ = 0;
        break;
    }
    case SOCKS_REQ_V5_AUTH: {
        const auto& p = packet.socks5Auth;
        if (p.methodCount > 0 && !p.methods) return -1;
        *out++ = p.version;
        *out++ = p.methodCount;
        out = PutBytes(out, p.methods, p.methodCount);
        break;
    }
    case SOCKS_REQ_V5_AUTH_PASSWD: {
        const auto& p = packet.socks5AuthPasswd;
        const size_t user = TextLength(p.user);
        const size_t password = TextLength(p.password);
        if (user > kSocksMaxFieldLength || password > kSocksMaxFieldLength) return -1;
        *out++ = p.version;
        *out++ = uint8_t(user);
        out = PutBytes(out, p.user, user);
        *out++ = uint8_t(password);
        out = PutBytes(out, p.password, password);
        break;
    }
    case SOCKS_REQ_V5: {
        const auto& p = packet.socks5;
        const int address = Socks5AddressLength(p.addressType, p.address);
        if (address < 0 || !p.address) return -1;
        *out++ = p.version;
        *out++ = p.command;
        *out++ = 0;
        *out++ = p.addressType;
        out = PutBytes(out, p.address, size_t(address));
        out = PutPort(out, p.port);
        break;
    }
    default:
        return -1;
    }
    *out = 0;
    return 0;
}

bool CExSocket::SOP_IsSocksOK(int type, const _tagSocksRepPacket& packet) {
    switch (type) {
    case SOCKS_REP_V4:
    case SOCKS_REP_V4A:
        return packet.socks4.result == SOCKS4_REQUEST_GRANTED;
    case SOCKS_REP_V5_AUTH:
        // Any method value up to 3 passes; SocksHandshake5 then checks which method it is.
        return packet.socks5Auth.method <= 3;
    case SOCKS_REP_V5_AUTH_PASSWD:
        return packet.socks5AuthPasswd.status == 0;
    case SOCKS_REP_V5:
        return packet.socks5.reply == 0;
    default:
        return false;
    }
}

// Frees and clears the bound address, so calling it twice or on a zeroed packet does nothing more.
void CExSocket::SOP_FreeReply(_tagSocksRepPacket& packet) {
    std::free(packet.socks5.boundAddress);
    packet.socks5.boundAddress = nullptr;
}

}  // namespace tavrin
