// Connecting through a SOCKS 4, 4a or 5 proxy: the client side of each protocol in its order.
#include <cerrno>
#include <string>

#include "NameResolve.h"
#include "tavrin/ExSocket.h"

namespace tavrin {

namespace {

// Holds a reply and frees its bound address whatever happens.
struct Reply {
    _tagSocksRepPacket packet{};
    // The packet starts zeroed, so freeing works even when no reply was read.
    ~Reply() { CExSocket::SOP_FreeReply(packet); }
};

}  // namespace

// Connects to the proxy, then asks it for host:port; true means the stream now leads to the
// target. On failure the reason is left in the last error.
bool CExSocket::SocksConnect(const SocksProxy& proxy, const std::string& host, uint16_t port,
                             uint32_t connectTimeout, uint32_t sendTimeout, uint32_t receiveTimeout) {
    if (proxy.kind != SOCKS_PROXY_V4 && proxy.kind != SOCKS_PROXY_V4A && proxy.kind != SOCKS_PROXY_V5) {
        return Fail(EINVAL);
    }
    if (!Connect(proxy.host.c_str(), proxy.port, connectTimeout)) return false;
    // SOCKS 4 and 4a share one handshake; the kind only decides whether a name may be sent.
    const bool done = proxy.kind == SOCKS_PROXY_V5 ? SocksHandshake5(proxy, host, port, sendTimeout, receiveTimeout)
                                                   : SocksHandshake4(proxy, host, port, sendTimeout, receiveTimeout);
    // The socket stays open but is no longer marked connected.
    if (!done) m_bConnected = false;  // the proxy connection is of no use now
    return done;
}

bool CExSocket::SocksHandshake4(const SocksProxy& proxy, const std::string& host, uint16_t port,
                                uint32_t sendTimeout, uint32_t receiveTimeout) {
    in_addr address{};
    int error = 0;
    // A host that resolves here is always sent as an address, even through a 4a proxy.
    const bool resolved = net_internal::ResolveIPv4(host.c_str(), address, error);
    int replyType;
    if (resolved) {
        if (SOP_SendSocks4Req(SOCKS_CMD_CONNECT, port, address.s_addr, proxy.user.c_str(), sendTimeout) != 0) return false;
        replyType = SOCKS_REP_V4;
    } else if (proxy.kind == SOCKS_PROXY_V4A) {
        // The proxy resolves the name.
        if (SOP_SendSocks4aReq(SOCKS_CMD_CONNECT, port, host.c_str(), proxy.user.c_str(), sendTimeout) != 0) return false;
        replyType = SOCKS_REP_V4A;
    } else {
        // Plain SOCKS 4 cannot carry a name, so a failed lookup ends the handshake with the
        // resolver's error.
        return Fail(error);
    }
    Reply reply;
    if (SOP_RecvPacket(replyType, reply.packet, receiveTimeout) != 0) return false;
    // A reply that is read but not granted counts as a refused connection.
    if (!SOP_IsSocksOK(replyType, reply.packet)) return Fail(ECONNREFUSED);
    return true;
}

bool CExSocket::SocksHandshake5(const SocksProxy& proxy, const std::string& host, uint16_t port,
                                uint32_t sendTimeout, uint32_t receiveTimeout) {
    const uint8_t methods[2] = {SOCKS_METHOD_NO_AUTH, SOCKS_METHOD_USER_PASSWORD};
    // With auth off, only the first method, no authentication, is offered.
    if (SOP_SendSocks5AuthReq(proxy.auth ? 2 : 1, methods, sendTimeout) != 0) return false;
    {
        Reply choice;
        if (SOP_RecvPacket(SOCKS_REP_V5_AUTH, choice.packet, receiveTimeout) != 0) return false;
        if (!SOP_IsSocksOK(SOCKS_REP_V5_AUTH, choice.packet)) return Fail(EACCES);
        const uint8_t method = choice.packet.socks5Auth.method;
        // The proxy's pick decides the next step. No authentication goes straight to the request,
        // and username/password is answered only when the proxy settings have auth on; anything
        // else fails.
        if (method != SOCKS_METHOD_NO_AUTH) {
            if (method != SOCKS_METHOD_USER_PASSWORD || !proxy.auth) return Fail(EACCES);
            if (SOP_SendSocks5AuthPasswdReq(proxy.user.c_str(), proxy.password.c_str(), sendTimeout) != 0) return false;
            Reply status;
            if (SOP_RecvPacket(SOCKS_REP_V5_AUTH_PASSWD, status.packet, receiveTimeout) != 0) return false;
            if (!SOP_IsSocksOK(SOCKS_REP_V5_AUTH_PASSWD, status.packet)) return Fail(EACCES);
        }
    }

    // The target by IPv4 address when it resolves here, else by name for the proxy to resolve.
    in_addr address{};
    int error = 0;
    std::string field;
    uint8_t addressType;
    if (net_internal::ResolveIPv4(host.c_str(), address, error)) {
        addressType = SOCKS_ADDR_IPV4;
        // The four bytes of s_addr, already in network order.
        field.assign(reinterpret_cast<const char*>(&address.s_addr), 4);
    } else {
        if (host.empty() || host.size() > kSocksMaxFieldLength) return Fail(EINVAL);
        addressType = SOCKS_ADDR_DOMAIN;
        // A domain is its length byte followed by the name, so "db.local" gives 9 bytes starting
        // with 8; kSocksMaxFieldLength bounds the size before it is cast to that one byte.
        field.push_back(char(uint8_t(host.size())));
        field += host;
    }
    if (SOP_SendSocks5Req(SOCKS_CMD_CONNECT, addressType, field.data(), port, sendTimeout) != 0) return false;
    Reply reply;
    if (SOP_RecvPacket(SOCKS_REP_V5, reply.packet, receiveTimeout) != 0) return false;
    if (!SOP_IsSocksOK(SOCKS_REP_V5, reply.packet)) return Fail(ECONNREFUSED);
    return true;
}

}  // namespace tavrin
