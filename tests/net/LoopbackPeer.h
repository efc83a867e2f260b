// Peers for the socket tests: TCP servers on 127.0.0.1 run by a thread of the test, each
// following a script, and the start of outside servers (microsocks, the SOCKS 4 script).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "support/TestSupport.h"

namespace palomir::test {

// One accepted connection as the script sees it. Every wait also ends when the peer stops.
class PeerConnection {
public:
    PeerConnection(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // Writes all bytes; false when the client is gone.
    bool Send(std::string_view bytes);
    // Reads exactly `count` bytes; false on close, stop or time-out.
    bool Read(size_t count, std::string& out, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads up to and including the first "\n"; false on close, stop or time-out.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads and keeps everything until the client closes or the peer stops.
    std::string ReadUntilClosed();
    // Sleeps; false when the peer was stopped meanwhile.
    bool Pause(std::chrono::milliseconds duration);
    int fd() const { return fd_; }

private:
    bool WaitReadable(std::chrono::milliseconds timeout);
    int fd_;
    int stopFd_;
};

// Listens on an ephemeral loopback port and runs the script for each accepted connection, one
// after another, closing the connection when the script returns.
class LoopbackPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    // With `acceptConnections` false the peer listens with the smallest backlog and never
    // accepts: once one connection fills the queue, further connects hang in the handshake.
    explicit LoopbackPeer(Script script, bool acceptConnections = true);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }
    // Stops the scripts and joins the thread; afterwards the script's results may be read.
    void Stop();
    // Waits (bounded) until `count` scripts have returned by themselves, then stops.
    bool FinishScripts(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    void Serve();
    Script script_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    int finishedScripts_ = 0;
    std::thread thread_;
};

// A client socket connected to the port, blocking (for filling a listen queue and the like).
int ConnectPlain(uint16_t port);

// Waits until something accepts TCP connections on the loopback port (bounded).
bool WaitForListener(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Starts microsocks on a free loopback port, with a user and password when given.
bool StartMicrosocks(ChildProcess& process, uint16_t& port, const std::string& user = {},
                     const std::string& password = {});

// Starts the scripted SOCKS 4/4a server; with `userId` it refuses every other user id.
bool StartSocks4Server(ChildProcess& process, uint16_t& port, const std::string& userId = {});

}  // namespace palomir::test
