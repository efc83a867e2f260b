// CExSocket: creating, connecting, naming and closing the socket.
#include "tavrin/ExSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "NameResolve.h"
#include "SocketWait.h"

namespace tavrin {

using net_internal::WaitForSocket;

namespace {

// How long a graceful close reads what the peer still sends.
constexpr uint32_t kGracefulDrainTimeout = 4000;

}  // namespace

CExSocket::CExSocket() = default;

// Close(false) skips the shutdown and drain, so destruction never waits on the peer.
CExSocket::~CExSocket() { Close(false); }

// Records the error for GetLastErrorText and returns false, so a bool method can fail in one
// statement; FailCount does the same for methods that return a count, returning -1.
bool CExSocket::Fail(int error) {
    m_nLastError = error;
    return false;
}

int CExSocket::FailCount(int error) {
    m_nLastError = error;
    return -1;
}

std::string CExSocket::GetLastErrorText() const {
    // Negative codes are getaddrinfo's EAI_* values, stored by Connect and GetSockName, so they go
    // to gai_strerror; positive ones are errno values.
    if (m_nLastError < 0) return ::gai_strerror(m_nLastError);
    char buf[256];
    // The GNU strerror_r returns the text to use, which need not be buf.
    const char* text = ::strerror_r(m_nLastError, buf, sizeof buf);
    return text ? text : "";
}

bool CExSocket::OpenSocket(int family, int type) {
    // Reopening drops any earlier socket together with its unread buffered bytes.
    Close(false);
    // Non-blocking, so Connect, SendData and RecvData do all their waiting with poll and a
    // time-out.
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    m_hSocket = fd;
    m_nType = type;
    m_bCreated = true;
    // Empties the ring buffer; ReadData, GetChar and Receive rely on the count and both positions
    // starting at 0.
    m_nCapacity = kSocketBufferSize;
    m_nCount = m_nReadPos = m_nWritePos = 0;
    std::memset(m_ringBuffer, 0, sizeof m_ringBuffer);
    std::memset(m_recvBuffer, 0, sizeof m_recvBuffer);
    return true;
}

bool CExSocket::Create(unsigned /*port*/, const char* /*address*/, int type) {
    return OpenSocket(AF_INET, type);
}

bool CExSocket::Connect(const char* host, unsigned port, uint32_t timeout) {
    in_addr address{};
    int error = 0;
    if (!net_internal::ResolveIPv4(host, address, error)) return Fail(error);
    // Checked after resolving: a port such as 70000 does not fit the 16-bit field and fails with
    // EINVAL.
    if (port > 0xFFFF) return Fail(EINVAL);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr = address;
    return Connect(reinterpret_cast<const sockaddr*>(&target), sizeof target, timeout);
}

bool CExSocket::Connect(const sockaddr* address, socklen_t length, uint32_t timeout) {
    // Cleared first so that every failure below leaves the socket marked unconnected.
    m_bConnected = false;
    if (!address || length < socklen_t(sizeof(sa_family_t))) return Fail(EINVAL);
    // A socket of the address's family (the one Create made is IPv4).
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    // A missing socket, one whose name cannot be read, or one of another family (an IPv6 target
    // after Create) is replaced by a new socket of the target's family and the same type.
    if (m_hSocket < 0 || ::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        own.ss_family != address->sa_family) {
        if (!OpenSocket(address->sa_family, m_nType)) return false;
    }
    if (::connect(m_hSocket, address, length) != 0) {
        // EINTR: the connection goes on in the background, like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) return Fail(errno);
        // The connection is in progress: writability ends the wait, and SO_ERROR then tells
        // success (0) from a refused or failed attempt.
        short revents = 0;
        const int w = WaitForSocket(m_hSocket, POLLOUT, timeout, revents);
        if (w == 0) return Fail(ETIMEDOUT);
        if (w < 0) return Fail(errno);
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) return Fail(errno);
        if (error != 0) return Fail(error);
    }
    m_bConnected = true;
    return true;
}

void CExSocket::Close(bool graceful) {
    // Only a connected socket is drained; any other is just closed.
    if (graceful && m_bConnected && m_hSocket >= 0) {
        ::shutdown(m_hSocket, SHUT_WR);
        // Read until the peer closes too, but a peer that keeps sending cannot hold us longer
        // than the drain time in all.
        const net_internal::Deadline deadline(kGracefulDrainTimeout);
        char discard[256];
        for (;;) {
            const uint32_t left = deadline.Remaining();
            if (left == 0) break;
            int events = 0;
            // Stops at the peer's close (0) or at an error or time-out (-1); each read waits at
            // most what is left of the drain time.
            if (RecvData(discard, sizeof discard, left, events) <= 0) break;
        }
        ::shutdown(m_hSocket, SHUT_RDWR);
    }
    if (m_hSocket >= 0) ::close(m_hSocket);
    m_hSocket = -1;
    m_bConnected = false;
    m_bCreated = false;
}

bool CExSocket::GetSockName(std::string& address, unsigned& port) {
    if (m_hSocket < 0) return Fail(EBADF);
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&own), &length) != 0) return Fail(errno);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    const int r = ::getnameinfo(reinterpret_cast<sockaddr*>(&own), length, host, sizeof host, service,
                                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    // EAI_SYSTEM means the cause is in errno; the other EAI_* codes are negative and are stored as
    // they are.
    if (r != 0) return Fail(r == EAI_SYSTEM ? errno : r);
    address = host;
    // NI_NUMERICSERV gives the port as decimal text, so "8080" becomes 8080.
    port = unsigned(std::strtoul(service, nullptr, 10));
    return true;
}

}  // namespace tavrin
