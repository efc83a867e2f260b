// CExSocket: sending, receiving through the ring buffer, and reading lines.
#include <cerrno>
#include <cstring>

#include "SocketWait.h"
#include "tavrin/ExSocket.h"

namespace tavrin {

using net_internal::Deadline;
using net_internal::WaitForSocket;

// Makes one send call, retried on EINTR, and returns the bytes sent or minus errno, so SendData
// can tell EAGAIN from real failures. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
int CExSocket::SendLL(const char* buffer, int length) {
    for (;;) {
        const ssize_t n = ::send(m_hSocket, buffer, size_t(length), MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno != EINTR) return -errno;
    }
}

// Each wait for writability may take the full time-out, so several retries can take longer than
// timeout in all.
int CExSocket::SendData(const char* buffer, int length, uint32_t timeout) {
    int r = SendLL(buffer, length);
    while (r == -EAGAIN || r == -EWOULDBLOCK) {
        short revents = 0;
        const int w = WaitForSocket(m_hSocket, POLLOUT, timeout, revents);
        if (w == 0) return FailCount(ETIMEDOUT);
        if (w < 0) return FailCount(errno);
        // Woken without POLLOUT or with POLLERR, it reports the socket's pending error, or EPIPE
        // when there is none.
        if (!(revents & POLLOUT) || (revents & POLLERR)) {
            int error = 0;
            socklen_t errorLength = sizeof error;
            ::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &errorLength);
            return FailCount(error != 0 ? error : EPIPE);
        }
        r = SendLL(buffer, length);
    }
    if (r < 0) return FailCount(-r);
    return r;
}

// Loops until all bytes are out or a send fails or times out, and returns what was sent; callers
// compare that with length to detect a short send.
int CExSocket::Send(const void* buffer, int length, uint32_t timeout) {
    if (length < 1) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        const int n = SendData(bytes + sent, length - sent, timeout);
        if (n <= 0) break;
        sent += n;
    }
    return sent;
}

int CExSocket::RecvData(char* buffer, int length, uint32_t timeout, int& events) {
    if (m_hSocket < 0) return FailCount(EBADF);
    // One deadline covers the whole call, so repeated spurious wake-ups cannot stretch the wait
    // beyond timeout.
    const Deadline deadline(timeout);
    for (;;) {
        short revents = 0;
        const int w = WaitForSocket(m_hSocket, POLLIN | POLLRDHUP, deadline.Remaining(), revents);
        if (w == 0) return FailCount(ETIMEDOUT);
        if (w < 0) return FailCount(errno);
        // A hang-up is flagged even when data arrives with it; events accumulates across calls.
        if (revents & (POLLRDHUP | POLLHUP)) events |= kSocketEventClose;
        const ssize_t n = ::recv(m_hSocket, buffer, size_t(length), MSG_DONTWAIT);
        if (n > 0) {
            events |= kSocketEventRead;
            return int(n);
        }
        if (n == 0) {
            events |= kSocketEventClose;
            m_nLastError = 0;  // an orderly close is no error
            return 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return FailCount(errno);
        // Readiness without data (a spurious wake-up): wait for the rest of the time.
    }
}

// Reads at most the ring's free space into m_recvBuffer, then copies it in at most two pieces
// around the wrap. Example: with capacity 8, write position 6 and 4 bytes read, 2 go to 6..7 and 2
// to 0..1, and the write position becomes 2.
int CExSocket::ReadData(uint32_t timeout, int& events) {
    const int free = m_nCapacity - m_nCount;
    // A full ring reports 0 bytes without touching the socket.
    if (free <= 0) return 0;
    const int n = RecvData(reinterpret_cast<char*>(m_recvBuffer), free, timeout, events);
    if (n <= 0) return n;
    const int first = n < m_nCapacity - m_nWritePos ? n : m_nCapacity - m_nWritePos;
    std::memcpy(m_ringBuffer + m_nWritePos, m_recvBuffer, size_t(first));
    std::memcpy(m_ringBuffer, m_recvBuffer + first, size_t(n - first));
    m_nWritePos = (m_nWritePos + n) % m_nCapacity;
    m_nCount += n;
    return n;
}

int CExSocket::GetChar(uint32_t timeout, int& events) {
    // The socket is read only when the ring is empty; 256 marks that no byte came, because of a
    // close, an error or a time-out.
    if (m_nCount == 0 && ReadData(timeout, events) <= 0) return 256;
    const int c = m_ringBuffer[m_nReadPos];
    m_nReadPos = (m_nReadPos + 1) % m_nCapacity;
    --m_nCount;
    return c;
}

int CExSocket::Receive(void* buffer, int length, uint32_t timeout, int& events) {
    if (length < 1) return 0;
    // Returns whatever is buffered, up to length, without waiting for more; the socket is read
    // only when nothing is buffered.
    if (m_nCount == 0 && ReadData(timeout, events) <= 0) return 0;
    const int n = length < m_nCount ? length : m_nCount;
    const int first = n < m_nCapacity - m_nReadPos ? n : m_nCapacity - m_nReadPos;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, m_ringBuffer + m_nReadPos, size_t(first));
    std::memcpy(out + first, m_ringBuffer, size_t(n - first));
    m_nReadPos = (m_nReadPos + n) % m_nCapacity;
    m_nCount -= n;
    return n;
}

// Reads up to size-1 characters into buffer, NUL-terminated whenever size is positive. It returns
// -1 with kLineFailed on close, error or time-out, keeping what was read so far. Otherwise it
// returns 0: kLineComplete at a newline, with a CR before it dropped, or kLinePartial when the
// buffer filled first. Example: size 5 and "abcdef\n" store "abcd" as partial, leaving the rest
// for the next call.
int CExSocket::GetStringEx(char* buffer, int size, int& status, uint32_t timeout) {
    status = kLinePartial;
    if (size - 1 <= 0) {
        if (size == 1) buffer[0] = '\0';
        return 0;
    }
    const Deadline deadline(timeout);
    int stored = 0;
    for (;;) {
        int events = 0;
        // The clock is read only when the ring is empty and GetChar really has to wait.
        const int c = GetChar(m_nCount > 0 ? 0 : deadline.Remaining(), events);
        if (c == 256) {
            buffer[stored] = '\0';
            status = kLineFailed;
            return -1;
        }
        if (c == '\n') {
            if (stored > 0 && buffer[stored - 1] == '\r') --stored;
            buffer[stored] = '\0';
            status = kLineComplete;
            return 0;
        }
        buffer[stored++] = char(c);
        if (stored == size - 1) {
            buffer[stored] = '\0';
            return 0;
        }
    }
}

}  // namespace tavrin
