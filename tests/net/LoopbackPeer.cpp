#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace palomir::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0, so a passed deadline makes poll return at once instead of getting a negative
// time-out, which poll takes as infinite.
int RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

}  // namespace

// Polls the connection and the stop pipe together. The result is false on time-out, on a poll
// error or on a stop signal, even when data is also waiting. It is true when the connection is
// readable or hung up; recv then reports the close. EINTR retries with the time left.
bool PeerConnection::WaitReadable(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const auto end = Clock::now() + timeout;
    for (;;) {
        const int r = ::poll(fds, 2, RemainingMs(end));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[1].revents & (POLLIN | POLLHUP))) return false;
        return true;
    }
}

bool PeerConnection::Send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed client return an error instead of raising SIGPIPE
        // in the test process. A return of 0 also counts as failure.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// One deadline covers the whole read. Each recv asks for at most 4096 bytes and never more than
// remain, so no byte past `count` is consumed.
bool PeerConnection::Read(size_t count, std::string& out, std::chrono::milliseconds timeout) {
    out.clear();
    const auto end = Clock::now() + timeout;
    while (out.size() < count) {
        if (!WaitReadable(std::chrono::milliseconds(RemainingMs(end)))) return false;
        char buf[4096];
        const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
        const ssize_t n = ::recv(fd_, buf, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(buf, size_t(n));
    }
    return true;
}

// Reads one byte at a time, so nothing after the "\n" is taken from the socket. The line keeps its
// "\n"; on failure it holds what came so far.
bool PeerConnection::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    line.clear();
    const auto end = Clock::now() + timeout;
    for (;;) {
        std::string one;
        if (!Read(1, one, std::chrono::milliseconds(RemainingMs(end)))) return false;
        line += one;
        if (one == "\n") return true;
    }
}

std::string PeerConnection::ReadUntilClosed() {
    std::string all;
    for (;;) {
        // Each wait may last an hour; in practice the client's close, an error or the stop signal
        // ends it.
        if (!WaitReadable(std::chrono::hours(1))) return all;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return all;
        all.append(buf, size_t(n));
    }
}

// Sleeps by polling the stop pipe. The result is true only when the whole duration passed with no
// stop; a poll error also gives false.
bool PeerConnection::Pause(std::chrono::milliseconds duration) {
    pollfd stop{stopFd_, POLLIN, 0};
    const int r = ::poll(&stop, 1, int(duration.count()));
    return r == 0;
}

// Port 0 in the zeroed address lets the kernel pick a port, which getsockname reads back. A peer
// that does not accept gets backlog 0 and no thread, so connections only queue.
LoopbackPeer::LoopbackPeer(Script script, bool acceptConnections) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, acceptConnections ? 16 : 0);
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    if (acceptConnections) thread_ = std::thread([this] { Serve(); });
}

// Stop comes first, so the thread has ended before the descriptors it polls are closed.
LoopbackPeer::~LoopbackPeer() {
    Stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
}

// Closing only once and setting -1 makes repeated calls, such as from FinishScripts and then the
// destructor, harmless.
void LoopbackPeer::Stop() {
    if (stopPipe_[1] >= 0) {
        ::close(stopPipe_[1]);  // every wait of the scripts sees the pipe's end
        stopPipe_[1] = -1;
    }
    if (thread_.joinable()) thread_.join();
}

bool LoopbackPeer::FinishScripts(int count, std::chrono::milliseconds timeout) {
    bool done;
    {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a count already reached. Stop runs either
        // way, and the result says whether the count was reached in time.
        done = finished_.wait_for(lock, timeout, [&] { return finishedScripts_ >= count; });
    }
    Stop();
    return done;
}

void LoopbackPeer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // The stop check comes before accept, so a stop wins over a waiting connection.
        if (r <= 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        PeerConnection connection(fd, stopPipe_[0]);
        // The script runs on this thread, so a second connection waits in the backlog until the
        // first script returns.
        script_(connection);
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++finishedScripts_;
        finished_.notify_all();
    }
}

int ConnectPlain(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A blocking connect. With the peer's backlog 0, it is this connection that fills the queue.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Retries every 20 ms until something accepts or the time runs out.
bool WaitForListener(uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const int fd = ConnectPlain(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        ::usleep(20 * 1000);
    }
    return false;
}

bool StartMicrosocks(ChildProcess& process, uint16_t& port, const std::string& user, const std::string& password) {
    port = FreeLoopbackPort();
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    // Success needs both the process start and a completed connect on the chosen port.
    return process.Start(argv) && WaitForListener(port);
}

bool StartSocks4Server(ChildProcess& process, uint16_t& port, const std::string& userId) {
    std::vector<std::string> argv = {PythonPath(), SourceDir() + "/tests/net/socks4_server.py"};
    if (!userId.empty()) argv.push_back(userId);
    std::string line;
    // The script reports its port on its first line as "ready <port>". rfind with position 0 tests
    // the prefix, and substr(6) skips "ready ".
    if (!process.Start(argv) || !process.ReadLine(line) || line.rfind("ready ", 0) != 0) return false;
    port = uint16_t(std::stoi(line.substr(6)));
    return true;
}

}  // namespace palomir::test
