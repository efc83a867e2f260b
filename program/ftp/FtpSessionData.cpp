// CFtpSession: opening data connections, passive (PASV) or active (PORT).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ftp/FtpDataConnection.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpSessionText.h"

namespace palomir {

using ftp_detail::Format;

// Closes whichever of the two sockets is open and sets both to -1, so a second call does nothing.
// OpenDataConnection calls it first, which drops sockets left from an earlier transfer.
void CFtpDataConnection::Close() {
    if (dataSocket >= 0) ::close(dataSocket);
    if (listenSocket >= 0) ::close(listenSocket);
    dataSocket = -1;
    listenSocket = -1;
}

// Passive mode: sends PASV, takes the port (and possibly the host) from the reply and connects at
// once. Returns the connected socket, or -1 with lastError_ set by the command, by parsing
// (EPROTO), by getpeername or by the connect.
int CFtpSession::OpenPassiveData() {
    if (!SendCommand("PASV")) return -1;
    std::string host;
    uint16_t port = 0;
    if (!ParsePasvReply(lastReply_, host, port)) {
        lastError_ = EPROTO;
        return -1;
    }
    if (!usePasvReplyAddress_) {
        // The data connection goes where the control connection goes; the reply only chooses
        // the port.
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // Only an IPv4 peer fits sockaddr_in; the text form of its address is then resolved again
        // by ConnectSocket.
        if (::getpeername(controlSocket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            lastError_ = errno;
            return -1;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        host = text;
    }
    return ConnectSocket(host, port, connectTimeout_);
}

// Active mode: listens on a kernel-chosen port of the control connection's local address,
// announces it with PORT and returns the listening socket. It returns -1 if the PORT reply is not
// exactly 200.
int CFtpSession::OpenListenSocket() {
    if (controlSocket_ < 0) return -1;
    // Listen on the address the server sees us on (the control connection's own address): that
    // is the address PORT announces, and no other network can reach the port.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(controlSocket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        lastError_ = errno;
        return -1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        lastError_ = errno;
        return -1;
    }
    sockaddr_in bound = local;
    // Port 0 lets the kernel choose a free port; the getsockname after listen reads back which one
    // it chose.
    bound.sin_port = 0;
    length = sizeof bound;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        lastError_ = errno;
        ::close(listener);
        return -1;
    }
    // s_addr is in network byte order, so a[0] is the first dotted part of the address.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
    const unsigned port = ntohs(bound.sin_port);
    // PORT carries the port as two bytes: port 50000 gives 50000 >> 8 = 195 and 50000 & 0xFF = 80,
    // sent as "...,195,80".
    if (!SendCommand(Format("PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], port >> 8, port & 0xFF)) ||
        replyCode_ != 200) {
        // A reply other than 200 leaves no system error, so EPROTO stands in for it.
        if (lastError_ == 0) lastError_ = EPROTO;
        ::close(listener);
        return -1;
    }
    return listener;
}

// Waits up to receiveTimeout_ for the server to connect back. Returns -1 on time-out or abort,
// with lastError_ and the time-out flag already set by WaitForSocket.
int CFtpSession::AcceptData(int listenSocket) {
    short revents = 0;
    if (WaitForSocket(listenSocket, POLLIN, receiveTimeout_, revents) <= 0) return -1;
    const int socket = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) lastError_ = errno;
    return socket;
}

// Chooses the mode from kFtpPassive and resets brokenError. A passive connection is usable at
// once. An active one only listens: the caller sends the transfer command and then calls
// CompleteDataConnection.
bool CFtpSession::OpenDataConnection(CFtpDataConnection& connection, bool withErrorTexts) {
    connection.Close();
    connection.brokenError = 0;
    connection.passive = TestFlag(kFtpPassive);
    if (connection.passive) {
        connection.dataSocket = OpenPassiveData();
        if (connection.dataSocket >= 0) return true;
        if (withErrorTexts) errorText_ = "Create PASV data socket failed!";
        return false;
    }
    connection.listenSocket = OpenListenSocket();
    if (connection.listenSocket >= 0) return true;
    if (withErrorTexts) errorText_ = "Create listen socket failed!";
    return false;
}

bool CFtpSession::CompleteDataConnection(CFtpDataConnection& connection, bool withErrorTexts) {
    if (connection.passive) return connection.dataSocket >= 0;
    // The listening socket is closed whether or not accept succeeded. Only one connection is
    // expected on it.
    connection.dataSocket = AcceptData(connection.listenSocket);
    ::close(connection.listenSocket);
    connection.listenSocket = -1;
    if (connection.dataSocket >= 0) return true;
    if (withErrorTexts) errorText_ = "Accept data connecting socket failed!";
    return false;
}

namespace {

// These errors mean "try again" or "stopped on purpose", not a broken connection.
bool IsPassingError(int error) {
    return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECANCELED ||
           error == ETIMEDOUT;
}

}  // namespace

int32_t CFtpSession::ReceiveData(CFtpDataConnection& connection, char* buffer, size_t size, uint32_t waitMs,
                                 uint32_t* events) {
    if (events) *events = 0;
    if (connection.brokenError != 0) {
        lastError_ = connection.brokenError;
        return -1;
    }
    const int32_t count = ReceiveBlock(connection.dataSocket, buffer, size, waitMs, events);
    // A hard error is kept in brokenError, so every later call on this connection fails at once
    // with the same error until OpenDataConnection resets it.
    if (count < 0 && !TimedOut() && !IsPassingError(lastError_)) connection.brokenError = lastError_;
    return count;
}

int32_t CFtpSession::SendData(CFtpDataConnection& connection, const char* buffer, size_t size, uint32_t waitMs) {
    if (connection.brokenError != 0) {
        lastError_ = connection.brokenError;
        return -1;
    }
    const int32_t count = SendBlock(connection.dataSocket, buffer, size, waitMs);
    if (count < 0 && !TimedOut() && !IsPassingError(lastError_)) connection.brokenError = lastError_;
    return count;
}

}  // namespace palomir
