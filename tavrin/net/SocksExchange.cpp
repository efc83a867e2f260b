// SOCKS requests sent and replies read over the socket.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavrin/ExSocket.h"

namespace tavrin {

// Sizes the request, packs it and sends it whole; returns 0 on success, or -1 with the last error
// set.
int CExSocket::SOP_SendPacket(int type, const _tagSocksReqPacket& packet, uint32_t timeout) {
    if (m_hSocket < 0) return FailCount(EBADF);
    const int size = SOP_PacketSize(type, packet);
    if (size <= 0) return FailCount(EINVAL);
    // One byte more than the packet, because SOP_Pack writes a closing 0 after the last field,
    // which is not sent.
    std::vector<uint8_t> wire(size_t(size) + 1);
    if (SOP_Pack(type, packet, wire.data()) != 0) return FailCount(EINVAL);
    // A short count means SendData failed or timed out and has already stored the reason.
    if (Send(wire.data(), size, timeout) < size) return -1;
    return 0;
}

// The port is in host order and is packed big-endian later; the address is copied as it stands, so
// it must already be in network order, as s_addr is.
int CExSocket::SOP_SendSocks4Req(uint8_t command, uint16_t port, uint32_t address, const char* userId,
                                 uint32_t timeout) {
    _tagSocksReqPacket packet{};
    packet.socks4.version = 4;
    packet.socks4.command = command;
    packet.socks4.port = port;
    packet.socks4.address = address;
    packet.socks4.userId = userId;
    return SOP_SendPacket(SOCKS_REQ_V4, packet, timeout);
}

int CExSocket::SOP_SendSocks4aReq(uint8_t command, uint16_t port, const char* host, const char* userId,
                                  uint32_t timeout) {
    _tagSocksReqPacket packet{};
    packet.socks4a.version = 4;
    packet.socks4a.command = command;
    packet.socks4a.port = port;
    packet.socks4a.userId = userId;
    packet.socks4a.host = host;
    return SOP_SendPacket(SOCKS_REQ_V4A, packet, timeout);
}

int CExSocket::SOP_SendSocks5AuthReq(uint8_t methodCount, const uint8_t* methods, uint32_t timeout) {
    _tagSocksReqPacket packet{};
    packet.socks5Auth.version = 5;
    packet.socks5Auth.methodCount = methodCount;
    packet.socks5Auth.methods = methods;
    return SOP_SendPacket(SOCKS_REQ_V5_AUTH, packet, timeout);
}

// Null texts become empty; each length must fit the one-byte length fields of the request.
int CExSocket::SOP_SendSocks5AuthPasswdReq(const char* user, const char* password, uint32_t timeout) {
    _tagSocksReqPacket packet{};
    packet.socks5AuthPasswd.version = 1;
    packet.socks5AuthPasswd.user = user ? user : "";
    packet.socks5AuthPasswd.password = password ? password : "";
    const size_t userLength = std::strlen(packet.socks5AuthPasswd.user);
    const size_t passwordLength = std::strlen(packet.socks5AuthPasswd.password);
    if (userLength > kSocksMaxFieldLength || passwordLength > kSocksMaxFieldLength) return FailCount(EINVAL);
    packet.socks5AuthPasswd.userLength = uint8_t(userLength);
    packet.socks5AuthPasswd.passwordLength = uint8_t(passwordLength);
    return SOP_SendPacket(SOCKS_REQ_V5_AUTH_PASSWD, packet, timeout);
}

// address must already be in wire form: 4 or 16 bytes, or for a domain a length byte followed by
// the name.
int CExSocket::SOP_SendSocks5Req(uint8_t command, uint8_t addressType, const char* address, uint16_t port,
                                 uint32_t timeout) {
    _tagSocksReqPacket packet{};
    packet.socks5.version = 5;
    packet.socks5.command = command;
    packet.socks5.addressType = addressType;
    packet.socks5.address = address;
    packet.socks5.port = port;
    return SOP_SendPacket(SOCKS_REQ_V5, packet, timeout);
}

int CExSocket::SOP_RecvPacket(int type, _tagSocksRepPacket& packet, uint32_t timeout) {
    // Zeroed first so boundAddress stays null unless this call allocates it, which keeps
    // SOP_FreeReply usable after any outcome.
    std::memset(&packet, 0, sizeof packet);
    if (type < SOCKS_REP_V4 || type > SOCKS_REP_V5) return 0;
    if (m_hSocket < 0) return FailCount(EBADF);

    // Reads `count` bytes, each waiting up to the full time-out.
    const auto read = [&](uint8_t* out, int count) {
        for (int i = 0; i < count; ++i) {
            int events = 0;
            const int c = GetChar(timeout, events);
            if (c == 256) {
                // GetChar sets no error on an orderly close, so a reply cut short is reported as a
                // reset.
                if (m_nLastError == 0) m_nLastError = ECONNRESET;  // closed half-way through
                return false;
            }
            out[i] = uint8_t(c);
        }
        return true;
    };
    uint8_t head[8];
    switch (type) {
    case SOCKS_REP_V4:
    case SOCKS_REP_V4A:
        // SOCKS 4 and 4a replies are always 8 bytes: version, result, port and address.
        if (!read(head, 8)) return -1;
        packet.socks4.version = head[0];
        packet.socks4.result = head[1];
        // Big-endian, so bytes 0x1F 0x90 give 8080.
        packet.socks4.port = uint16_t(head[2] << 8 | head[3]);
        // Kept in network order, like s_addr.
        std::memcpy(&packet.socks4.address, head + 4, 4);
        return 0;
    case SOCKS_REP_V5_AUTH:
        if (!read(head, 2)) return -1;
        packet.socks5Auth.version = head[0];
        packet.socks5Auth.method = head[1];
        return 0;
    case SOCKS_REP_V5_AUTH_PASSWD:
        if (!read(head, 2)) return -1;
        packet.socks5AuthPasswd.version = head[0];
        packet.socks5AuthPasswd.status = head[1];
        return 0;
    default:
        break;
    }

    // SOCKS 5 reply: the bound address and port only follow a granted request.
    if (!read(head, 4)) return -1;
    auto& reply = packet.socks5;
    reply.version = head[0];
    reply.reply = head[1];
    reply.reserved = head[2];
    reply.addressType = head[3];
    // On a refusal only the four head bytes are read; nothing after them is consumed.
    if (reply.reply != 0) return 0;
    int length = 0;
    if (reply.addressType == SOCKS_ADDR_IPV4) {
        length = 4;
    } else if (reply.addressType == SOCKS_ADDR_IPV6) {
        length = 16;
    } else if (reply.addressType == SOCKS_ADDR_DOMAIN) {
        // A domain comes with its own length byte ahead of the name.
        uint8_t nameLength = 0;
        if (!read(&nameLength, 1)) return -1;
        length = nameLength;
    }
    // Unknown address types read no address and go straight to the port.
    if (reply.addressType == SOCKS_ADDR_IPV4 || reply.addressType == SOCKS_ADDR_IPV6 ||
        reply.addressType == SOCKS_ADDR_DOMAIN) {
        // One extra zeroed byte ends a domain name as a C string; the block belongs to the packet
        // until SOP_FreeReply.
        auto* block = static_cast<char*>(std::calloc(size_t(length) + 1, 1));
        if (!block) return FailCount(ENOMEM);
        if (!read(reinterpret_cast<uint8_t*>(block), length)) {
            std::free(block);
            return -1;
        }
        reply.boundAddress = block;
    }
    uint8_t port[2];
    if (!read(port, 2)) {
        // Frees the address read above so that a failed reply holds no memory.
        SOP_FreeReply(packet);
        return -1;
    }
    reply.boundPort = uint16_t(port[0] << 8 | port[1]);
    return 0;
}

}  // namespace tavrin
