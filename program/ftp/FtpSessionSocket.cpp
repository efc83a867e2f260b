// CFtpSession: socket waits with time-outs, connecting, and the block-wise receive and send used
// by the control and the data connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ftp/FtpSession.h"
#include "ftp/FtpSessionText.h"

namespace palomir {

using ftp_detail::Format;
using ftp_detail::SystemErrorText;

namespace {

// Waits are cut into slices so that an abort set by another thread ends them soon.
constexpr int kWaitSliceMs = 200;

}  // namespace

// Returns 1 when the socket is ready, -1 on a poll error or an abort (ECANCELED), and 0 when
// nothing became ready. A 0 means ETIMEDOUT with the time-out flag set, or EWOULDBLOCK when waitMs
// is 0. With waitMs 450 the slices run 200, 200, 50 and then 0.
int CFtpSession::WaitForSocket(int socket, short events, uint32_t waitMs, short& revents) {
    revents = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int slice = 0;
        if (waitMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            slice = left <= 0 ? 0 : int(left < kWaitSliceMs ? left : kWaitSliceMs);
        }
        pollfd pfd{socket, events, 0};
        const int ready = ::poll(&pfd, 1, slice);
        if (ready > 0) {
            revents = pfd.revents;
            return 1;
        }
        // EINTR only repeats the loop; the deadline stays the same, so interrupts do not stretch
        // the wait.
        if (ready < 0 && errno != EINTR) {
            lastError_ = errno;
            return -1;
        }
        if (TestFlag(kFtpAbort)) {
            lastError_ = ECANCELED;
            return -1;
        }
        // The time-out is declared only after a final zero-length poll has found nothing, so
        // readiness right at the deadline still counts.
        if (slice == 0 && ready == 0) {
            if (waitMs > 0) {
                SetFlag(kFtpTimedOut, true);
                lastError_ = ETIMEDOUT;
            } else {
                lastError_ = EWOULDBLOCK;
            }
            return 0;
        }
    }
}

// Only IPv4 is asked for, and the first result is taken. The address stays in network byte order,
// ready for sin_addr. errno is meaningful only for EAI_SYSTEM; every other resolver failure
// becomes EHOSTUNREACH.
bool CFtpSession::Resolve(const std::string& host, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        lastError_ = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        errorText_ = Format("Cannot resolve host %s: %s", host.c_str(), ::gai_strerror(rc));
        if (found) ::freeaddrinfo(found);
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

// Connects without blocking. On EINPROGRESS it waits for writability and then reads the outcome
// from SO_ERROR. The time-out flag is cleared first, so TimedOut() afterwards describes this
// connect. The returned socket stays non-blocking.
int CFtpSession::ConnectSocket(const std::string& host, uint16_t port, uint32_t waitMs) {
    uint32_t address = 0;
    if (!Resolve(host, address)) return -1;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        lastError_ = errno;
        errorText_ = Format("Cannot create socket: %s", SystemErrorText(lastError_).c_str());
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    SetFlag(kFtpTimedOut, false);
    int error = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            short revents = 0;
            const int ready = WaitForSocket(socket, POLLOUT, waitMs, revents);
            if (ready <= 0) {
                // A wait that returns 0 counts as ETIMEDOUT, even when waitMs was 0.
                error = ready == 0 ? ETIMEDOUT : lastError_;
            } else {
                socklen_t length = sizeof error;
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(socket);
        lastError_ = error;
        errorText_ = Format("Cannot connect to %s:%u: %s", host.c_str(), unsigned(port), SystemErrorText(error).c_str());
        return -1;
    }
    return socket;
}

void CFtpSession::ReportBytes(int32_t count) {
    if (count > 0 && TestFlag(kFtpReportProgress) && progressTarget_) {
        progressTarget_->PostTransferBytes(uint32_t(count), notificationTag_);
    }
}

// Tries recv once. Only if that would block does it wait up to waitMs, then try once more. Returns
// the byte count, or 0 when the peer has closed (lastError_ 0), or -1. The cap at INT32_MAX keeps
// every count inside the int32_t result.
int32_t CFtpSession::ReceiveBlock(int socket, char* buffer, size_t size, uint32_t waitMs, uint32_t* events) {
    if (events) *events = 0;
    SetFlag(kFtpTimedOut, false);
    if (size > INT32_MAX) size = INT32_MAX;
    ssize_t count = ::recv(socket, buffer, size, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        short revents = 0;
        // lastError_ and the time-out flag come from WaitForSocket here.
        if (WaitForSocket(socket, POLLIN, waitMs, revents) <= 0) return -1;
        count = ::recv(socket, buffer, size, MSG_DONTWAIT);
    }
    if (count > 0) {
        if (events) *events |= kFtpEventRead;
        ReportBytes(int32_t(count));
        return int32_t(count);
    }
    if (count == 0) {
        if (events) *events |= kFtpEventClose;
        lastError_ = 0;
        return 0;
    }
    lastError_ = errno;
    return -1;
}

// Returns how many bytes send took, which may be fewer than size, so callers loop. MSG_NOSIGNAL
// turns a closed peer into an EPIPE error instead of a SIGPIPE.
int32_t CFtpSession::SendBlock(int socket, const char* buffer, size_t size, uint32_t waitMs, uint32_t* events) {
    if (events) *events = 0;
    SetFlag(kFtpTimedOut, false);
    if (size > INT32_MAX) size = INT32_MAX;
    ssize_t count = ::send(socket, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        short revents = 0;
        if (WaitForSocket(socket, POLLOUT, waitMs, revents) <= 0) return -1;
        if (events) {
            if (revents & (POLLHUP | POLLERR)) *events |= kFtpEventClose;
            if (revents & POLLOUT) *events |= kFtpEventWrite;
        }
        // Readiness without POLLOUT (for example POLLHUP alone), or with POLLERR, fails with the
        // socket's pending error. If there is none, it fails with EPIPE.
        if (!(revents & POLLOUT) || (revents & POLLERR)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
            lastError_ = error ? error : EPIPE;
            return -1;
        }
        count = ::send(socket, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (count > 0) {
        ReportBytes(int32_t(count));
        return int32_t(count);
    }
    // A send that took 0 bytes is treated as a closed peer.
    lastError_ = count == 0 ? EPIPE : errno;
    return -1;
}

}  // namespace palomir
