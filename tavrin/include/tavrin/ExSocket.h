// CExSocket: a TCP client socket whose every wait (connect, send, receive) ends after a time-out
// in milliseconds, with a ring buffer for single characters and lines, and the client side of
// SOCKS 4, 4a and 5.
//
// The socket is non-blocking and waits with poll(). Failures return the operation's failure
// value and keep an error code for GetLastError(): an errno value (ETIMEDOUT when a wait
// elapsed), or a negative getaddrinfo (EAI_*) code when a host name could not be resolved;
// GetLastErrorText() gives the system's text for either. A peer that closed the connection is
// not an error: it reads as nothing with kSocketEventClose set. Sending never raises SIGPIPE.
// An object is used by one thread at a time.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "tavrin/SocksPacket.h"
#include "tavrin/WaitTime.h"

namespace tavrin {

// Size of the receive ring and of the landing buffer of one receive.
inline constexpr int kSocketBufferSize = 10240;

// Events or-ed into the flags argument of Receive and GetChar.
enum SocketEvent : int {
    kSocketEventRead = 1,    // bytes arrived
    kSocketEventClose = 32,  // the peer closed its side
};

// How GetStringEx ended.
enum LineStatus : int {
    kLineFailed = -1,   // time-out, error or peer close before a line feed
    kLineComplete = 0,  // a line feed ended the line (removed, with a CR before it)
    kLinePartial = 1,   // the buffer filled up: the rest of the line comes with the next call
};

// SOCKS proxy kinds, numbered as the HTTP proxy settings number them.
enum SocksProxyKind : int {
    SOCKS_PROXY_V4 = 3,
    SOCKS_PROXY_V4A = 4,
    SOCKS_PROXY_V5 = 5,
};

// Where and how to reach a SOCKS proxy.
struct SocksProxy {
    int kind = SOCKS_PROXY_V5;  // SocksProxyKind
    std::string host;
    unsigned port = 1080;
    bool auth = false;      // SOCKS 5: offer user/password authentication
    std::string user;       // also the user id of SOCKS 4 and 4a
    std::string password;
};

class CExSocket {
public:
    CExSocket();
    // Closes the socket (without the graceful sequence).
    virtual ~CExSocket();
    CExSocket(const CExSocket&) = delete;
    CExSocket& operator=(const CExSocket&) = delete;

    // Closes a socket already created and makes a new IPv4 socket of the given type (protocol 0,
    // address reuse on, non-blocking); clears the ring. The port and address are not used.
    bool Create(unsigned port = 0, const char* address = nullptr, int type = SOCK_STREAM);
    // Resolves the host (dotted IPv4 address or name, the first IPv4 address found) and connects
    // within `timeout` ms.
    bool Connect(const char* host, unsigned port, uint32_t timeout);
    // Connects to any address (IPv4 or IPv6) within `timeout` ms; a socket of another address
    // family, or none, is replaced by one of the address's family first.
    bool Connect(const sockaddr* address, socklen_t length, uint32_t timeout);
    // The IPv4 address of a host in network order, or 0xFFFFFFFF (INADDR_NONE) when it cannot be
    // resolved. `useThread` is kept for callers of the old interface and has no effect.
    static uint32_t GetIP(const char* host, bool useThread = true);

    // Sends all `length` bytes, each wait for the socket to take more limited to `timeout` ms.
    // Returns the number of bytes sent: `length`, fewer after a failure, 0 for a length below 1.
    int Send(const void* buffer, int length, uint32_t timeout);
    // Hands out up to `length` bytes from the ring, reading from the network once (waiting up to
    // `timeout` ms) only when the ring is empty. Returns the bytes given, 0 on time-out, error or
    // peer close. `events` gets kSocketEventRead / kSocketEventClose or-ed in.
    int Receive(void* buffer, int length, uint32_t timeout, int& events);
    // Reads one line into `buffer` (always NUL-terminated when `size` > 0). Returns 0 with
    // `status` kLineComplete (the line end removed) or kLinePartial (size - 1 bytes, the line goes
    // on), or -1 with kLineFailed (what arrived stays in the buffer). The whole call takes at most
    // `timeout` ms, so a peer trickling bytes cannot hold it longer.
    int GetStringEx(char* buffer, int size, int& status, uint32_t timeout);
    // Closes the socket. With `graceful` on a connected socket it first shuts down sending and
    // reads what the peer still sends (for at most 4000 ms in all) before closing.
    void Close(bool graceful = false);

    bool IsConnected() const { return m_bConnected; }
    bool IsCreated() const { return m_bCreated; }
    int GetLastError() const { return m_nLastError; }
    // The system's text for GetLastError().
    std::string GetLastErrorText() const;
    // The local numeric address and port; false (error recorded) without a socket.
    bool GetSockName(std::string& address, unsigned& port);
    // No blocking calls exist to cancel; kept for the old interface.
    static void CancelBlockingCall() {}
    // The socket descriptor, or -1.
    int GetSocket() const { return m_hSocket; }

    // SOCKS packets. Each returns 0 on success and -1 on failure (no socket, a field too long,
    // a send or read failure). Ports are in host order, `address` of SOCKS 4 in network order.
    int SOP_SendSocks4Req(uint8_t command, uint16_t port, uint32_t address, const char* userId, uint32_t timeout);
    int SOP_SendSocks4aReq(uint8_t command, uint16_t port, const char* host, const char* userId, uint32_t timeout);
    int SOP_SendSocks5AuthReq(uint8_t methodCount, const uint8_t* methods, uint32_t timeout);
    // User name and password of at most 255 bytes each (null counts as empty).
    int SOP_SendSocks5AuthPasswdReq(const char* user, const char* password, uint32_t timeout);
    // Address types 1 (4 bytes), 3 (a length byte, then the name) and 4 (16 bytes); others fail.
    int SOP_SendSocks5Req(uint8_t command, uint8_t addressType, const char* address, uint16_t port, uint32_t timeout);
    int SOP_SendPacket(int type, const _tagSocksReqPacket& packet, uint32_t timeout);
    // Wire size of a request; 0 for a type outside 1 to 5.
    static int SOP_PacketSize(int type, const _tagSocksReqPacket& packet);
    // Writes the wire form and a trailing 0 into a buffer of SOP_PacketSize + 1 bytes. Returns 0,
    // or -1 for a packet that has no valid wire form (unknown type or address type, a missing
    // string, a field longer than 255 bytes).
    static int SOP_Pack(int type, const _tagSocksReqPacket& packet, uint8_t* buffer);
    // Reads a reply of type 0x21 to 0x25, each byte waiting up to `timeout` ms. A refused SOCKS 5
    // reply (reply code not 0) ends after its first four bytes. 0 (nothing read) for another type.
    int SOP_RecvPacket(int type, _tagSocksRepPacket& packet, uint32_t timeout);
    // Whether a reply grants the request.
    static bool SOP_IsSocksOK(int type, const _tagSocksRepPacket& packet);
    // Frees the bound address of a SOCKS 5 reply and clears the pointer.
    static void SOP_FreeReply(_tagSocksRepPacket& packet);

    // Connects to `host`:`port` through a SOCKS proxy: connects to the proxy and runs the
    // protocol of its kind (SOCKS 4 with the locally resolved address; 4a with the host name when
    // it does not resolve locally; SOCKS 5 offering no authentication, and user/password when
    // `proxy.auth`, addressing the host by IPv4 address when it resolves locally, else by name).
    // A refusal by the proxy records ECONNREFUSED, a refused or unacceptable authentication
    // EACCES, a reply cut short ECONNRESET (closed) or ETIMEDOUT.
    bool SocksConnect(const SocksProxy& proxy, const std::string& host, uint16_t port,
                      uint32_t connectTimeout, uint32_t sendTimeout, uint32_t receiveTimeout);

protected:
    // One wait (up to `timeout` ms) and at most one receive into `buffer`: the byte count,
    // 0 when the peer closed, -1 on time-out or failure.
    int RecvData(char* buffer, int length, uint32_t timeout, int& events);
    // Refills the (empty) ring with one receive.
    int ReadData(uint32_t timeout, int& events);
    // The next byte (0 to 255), or 256 when nothing came.
    int GetChar(uint32_t timeout, int& events);
    // One send, waiting while the socket takes nothing: bytes sent, or -1.
    int SendData(const char* buffer, int length, uint32_t timeout);
    // One send call: bytes sent, or the negated errno.
    int SendLL(const char* buffer, int length);

private:
    bool OpenSocket(int family, int type);
    // Record the error and return the failure value (false, or -1).
    bool Fail(int error);
    int FailCount(int error);
    bool SocksHandshake4(const SocksProxy& proxy, const std::string& host, uint16_t port,
                         uint32_t sendTimeout, uint32_t receiveTimeout);
    bool SocksHandshake5(const SocksProxy& proxy, const std::string& host, uint16_t port,
                         uint32_t sendTimeout, uint32_t receiveTimeout);

    int m_hSocket = -1;
    bool m_bConnected = false;
    bool m_bCreated = false;
    int m_nLastError = 0;
    int m_nType = SOCK_STREAM;
    uint8_t m_ringBuffer[kSocketBufferSize] = {};
    uint8_t m_recvBuffer[kSocketBufferSize] = {};
    int m_nCapacity = kSocketBufferSize;
    int m_nCount = 0;
    int m_nReadPos = 0;
    int m_nWritePos = 0;
};

}  // namespace tavrin
