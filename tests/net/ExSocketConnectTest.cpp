// CExSocket connecting, sending and closing against real loopback peers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "LoopbackPeer.h"
#include "SocketTestHelpers.h"
#include "tavrin/ExSocket.h"

using namespace tavrin;
using namespace palomir::test;
using namespace std::chrono_literals;

namespace {

// A fresh object has no socket and no error. GetSockName on it fails, and the EBADF shows that
// errors are recorded even without a socket. After Close, GetSocket gives -1 again, the same as
// before Create.
TEST(ExSocketConnect, FreshAndClosedObjects) {
    CExSocket socket;
    EXPECT_FALSE(socket.IsCreated());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetLastError(), 0);
    std::string address;
    unsigned port = 0;
    EXPECT_FALSE(socket.GetSockName(address, port));
    EXPECT_EQ(socket.GetLastError(), EBADF);
    ASSERT_TRUE(socket.Create());
    EXPECT_TRUE(socket.IsCreated());
    socket.Close();
    EXPECT_FALSE(socket.IsCreated());
    EXPECT_EQ(socket.GetSocket(), -1);
    // Sending and receiving without a socket fail without harm.
    EXPECT_EQ(socket.Send("x", 1, 100), 0);
    int events = 0;
    char buffer[4];
    EXPECT_EQ(socket.Receive(buffer, 4, 100, events), 0);
}

// One pass uses a dotted address and one uses a name that needs resolving. Each pass has its own
// socket against the same peer, which serves connections one after another.
TEST(ExSocketConnect, ConnectsByNameAndAddressAndNamesItsEnd) {
    LoopbackPeer peer([](PeerConnection& conn) { conn.Send("hi\n"); });
    for (const char* host : {"127.0.0.1", "localhost"}) {
        CExSocket socket;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect(host, peer.port(), 5000)) << host << ": " << socket.GetLastErrorText();
        EXPECT_TRUE(socket.IsConnected());
        std::string address;
        unsigned port = 0;
        // GetSockName names the client's own end: an ephemeral port that is neither 0 nor the
        // peer's listening port.
        ASSERT_TRUE(socket.GetSockName(address, port));
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_NE(port, 0u);
        EXPECT_NE(port, peer.port());
        char line[16];
        int status = 0;
        // A returned 0 means a whole line; the "\n" is stripped from the text.
        EXPECT_EQ(socket.GetStringEx(line, sizeof line, status, 5000), 0);
        EXPECT_STREQ(line, "hi");
    }
}

// GetIP returns the address in network byte order, hence htonl on the expected values. An empty or
// null name gives the all-ones value the test expects for failure.
TEST(ExSocketConnect, GetIPResolvesDottedAndLocalNames) {
    EXPECT_EQ(CExSocket::GetIP("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(CExSocket::GetIP("10.1.2.3", false), htonl(0x0A010203));
    EXPECT_EQ(CExSocket::GetIP("localhost"), htonl(0x7F000001));
    EXPECT_EQ(CExSocket::GetIP(""), 0xFFFFFFFFu);
    EXPECT_EQ(CExSocket::GetIP(nullptr), 0xFFFFFFFFu);
}

TEST(ExSocketConnect, ConnectWithoutCreateAndOverIPv6Address) {
    LoopbackPeer peer([](PeerConnection& conn) { conn.Send("v4\n"); });
    CExSocket socket;  // no Create: Connect makes the socket itself
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port(), 5000));
    char line[8];
    int status = 0;
    EXPECT_EQ(socket.GetStringEx(line, sizeof line, status, 5000), 0);
    EXPECT_STREQ(line, "v4");

    // An IPv6 address replaces the IPv4 socket: refused here (nothing listens on [::1] at this
    // port, or IPv6 is off), but never mixed up with the IPv4 socket.
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    six.sin6_port = htons(peer.port());
    // This overload takes a raw sockaddr and its length.
    EXPECT_FALSE(socket.Connect(reinterpret_cast<sockaddr*>(&six), sizeof six, 2000));
    // Which of the four errors appears depends on the host's IPv6 setup, so any of them is
    // accepted.
    EXPECT_TRUE(socket.GetLastError() == ECONNREFUSED || socket.GetLastError() == EAFNOSUPPORT ||
                socket.GetLastError() == EADDRNOTAVAIL || socket.GetLastError() == ENETUNREACH)
        << socket.GetLastErrorText();
}

// Nothing listens on the port from FreeLoopbackPort, so the connect is refused.
TEST(ExSocketConnect, RefusedAndUnresolvedFailWithTheirCodes) {
    const uint16_t closedPort = FreeLoopbackPort();
    CExSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", closedPort, 5000));
    EXPECT_EQ(socket.GetLastError(), ECONNREFUSED);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.Connect("", 80, 1000));
    // Resolver failures are stored as negative codes, which keeps them apart from the positive
    // errno values.
    EXPECT_LT(socket.GetLastError(), 0);  // a resolver code
    EXPECT_FALSE(socket.GetLastErrorText().empty());
    // 70000 does not fit the 16-bit port range, so the call fails with EINVAL.
    EXPECT_FALSE(socket.Connect("127.0.0.1", 70000, 1000));
    EXPECT_EQ(socket.GetLastError(), EINVAL);
}

// A listener whose queue is full never completes a handshake.
TEST(ExSocketConnect, ConnectToPeerThatNeverAnswersTimesOut) {
    LoopbackPeer peer(nullptr, /*acceptConnections=*/false);
    // With the peer's backlog of 0 and no accept, this plain connection takes the only queue slot,
    // and the next handshake stalls.
    const int filler = ConnectPlain(peer.port());
    ASSERT_GE(filler, 0);
    CExSocket socket;
    ASSERT_TRUE(socket.Create());
    Stopwatch watch;
    EXPECT_FALSE(socket.Connect("127.0.0.1", peer.port(), 300));
    // For 300 ms asked, ExpectTimedOutAfter accepts 285 to 2199 ms elapsed.
    ExpectTimedOutAfter("Connect", watch.Elapsed(), 300);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_FALSE(socket.IsConnected());
    ::close(filler);
}

// The script returns at once, so the peer closes right after accepting.
TEST(ExSocketConnect, PeerThatAcceptsAndClosesEndsReadsAtOnce) {
    LoopbackPeer peer([](PeerConnection&) {});
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    Stopwatch watch;
    char buffer[64];
    int status = 0;
    EXPECT_EQ(socket.GetStringEx(buffer, sizeof buffer, status, 5000), -1);
    EXPECT_EQ(status, kLineFailed);
    int events = 0;
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 5000, events), 0);
    EXPECT_TRUE(events & kSocketEventClose);
    // Staying under 4000 ms shows that the close ended both reads and they did not wait for their
    // 5000 ms time-outs.
    EXPECT_LT(watch.Elapsed(), 4000);
}

// "unset" tells a script that never ran apart from one that received nothing.
TEST(ExSocketSend, ZeroLengthSendsNothing) {
    std::string got = "unset";
    LoopbackPeer peer([&](PeerConnection& conn) { got = conn.ReadUntilClosed(); });
    {
        CExSocket socket;
        ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
        EXPECT_EQ(socket.Send("abc", 0, 1000), 0);
        EXPECT_EQ(socket.Send("abc", -5, 1000), 0);
    }
    ASSERT_TRUE(peer.FinishScripts(1));
    EXPECT_EQ(got, "");
}

// Far more than the socket buffers hold, to a peer that starts reading late: all of it arrives.
TEST(ExSocketSend, SendsEveryByteToASlowReader) {
    std::string data(8 * 1024 * 1024, '\0');
    // A repeating 23-letter pattern makes a lost, doubled or reordered block change the content,
    // not just the size.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
    std::string got;
    LoopbackPeer peer([&](PeerConnection& conn) {
        // The peer waits 300 ms before reading, so Send must keep waiting for buffer space. Pause
        // returns false if the peer is stopped meanwhile.
        if (conn.Pause(300ms)) got = conn.ReadUntilClosed();
    });
    {
        CExSocket socket;
        ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
        EXPECT_EQ(socket.Send(data.data(), int(data.size()), 5000), int(data.size()));
    }
    ASSERT_TRUE(peer.FinishScripts(1));
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(ExSocketSend, PeerThatNeverReadsTimesOut) {
    LoopbackPeer peer([](PeerConnection& conn) { conn.Pause(std::chrono::hours(1)); });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    // 64 MiB cannot fit the socket buffers of a peer that never reads, so Send gives up at its 300
    // ms time-out with less than the whole sent.
    const std::string data(64 * 1024 * 1024, 'z');
    const int sent = socket.Send(data.data(), int(data.size()), 300);
    EXPECT_LT(sent, int(data.size()));
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
}

// Writing to a closed connection fails with an error instead of killing the process.
TEST(ExSocketSend, ClosedPeerRaisesNoSigpipe) {
    struct sigaction previous{};
    struct sigaction deflt{};
    // The default SIGPIPE action ends the process, so an unguarded write to the closed peer would
    // kill the test. The previous action is put back at the end.
    deflt.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &deflt, &previous);
    std::atomic<bool> closed{false};
    LoopbackPeer peer([&](PeerConnection&) { closed = true; });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    char probe[4];
    int events = 0;
    socket.Receive(probe, sizeof probe, 5000, events);  // the peer's close has arrived
    ASSERT_TRUE(events & kSocketEventClose);
    const std::string data(1024 * 1024, 'p');
    int total = 0;
    // The first writes after the peer's close can still be taken by the kernel, so five 1 MiB
    // sends are made until the reset shows up as EPIPE or ECONNRESET.
    for (int i = 0; i < 5; ++i) total += socket.Send(data.data(), int(data.size()), 1000);
    EXPECT_LT(total, 5 * int(data.size()));
    EXPECT_TRUE(socket.GetLastError() == EPIPE || socket.GetLastError() == ECONNRESET) << socket.GetLastErrorText();
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(ExSocketClose, GracefulCloseReadsTheRestAndEnds) {
    std::string got;
    LoopbackPeer peer([&](PeerConnection& conn) {
        got = conn.ReadUntilClosed();  // ends with our shutdown of sending
        conn.Send("bye\r\n");
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    ASSERT_EQ(socket.Send("QUIT\r\n", 6, 1000), 6);
    Stopwatch watch;
    // Close(true) shuts down sending first, which ends the peer's ReadUntilClosed. It then has to
    // deal with the peer's "bye" and close well within 3000 ms.
    socket.Close(true);
    EXPECT_LT(watch.Elapsed(), 3000);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.IsCreated());
    ASSERT_TRUE(peer.FinishScripts(1));
    EXPECT_EQ(got, "QUIT\r\n");
}

// A peer that never stops sending cannot keep a graceful close going for ever.
TEST(ExSocketClose, GracefulCloseOfEndlessSenderIsBounded) {
    LoopbackPeer peer([](PeerConnection& conn) {
        const std::string block(16384, 'e');
        while (conn.Send(block) && conn.Pause(1ms)) {
        }
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    Stopwatch watch;
    socket.Close(true);
    // For 4000 ms, the drain must take at least 3800 ms and less than 17000 ms.
    ExpectTimedOutAfter("graceful close drain", watch.Elapsed(), 4000);
}

}  // namespace
