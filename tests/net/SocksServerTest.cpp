// SOCKS client sequences against real proxies: microsocks for SOCKS 5 (with and without
// user/password) and a scripted SOCKS 4/4a proxy, relaying to a line server of the test.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>

#include "LoopbackPeer.h"
#include "SocketTestHelpers.h"
#include "tavrin/ExSocket.h"

using namespace tavrin;
using namespace palomir::test;

namespace {

// Answers every line with "echo " and the line.
LoopbackPeer::Script EchoLines() {
    // The script keeps answering until the client closes or a send fails, so one connection serves
    // every round trip of a test.
    return [](PeerConnection& conn) {
        std::string line;
        while (conn.ReadLine(line)) {
            if (!conn.Send("echo " + line)) return;
        }
    };
}

// Sends a line through an established tunnel and reads the answer.
std::string RoundTrip(CExSocket& socket, const std::string& text) {
    // The peer reads whole lines, so the CRLF ending is what marks the end of the text.
    const std::string line = text + "\r\n";
    // A short send counts as a failure. Returning a marker string instead of asserting lets the
    // caller's EXPECT_EQ show what went wrong.
    if (socket.Send(line.data(), int(line.size()), 2000) != int(line.size())) return "send failed";
    char buffer[256];
    int status = 0;
    // A nonzero result from GetStringEx is treated as a failed read. On success the buffer holds
    // the answer line that callers compare, e.g. "echo by name" for "by name".
    if (socket.GetStringEx(buffer, sizeof buffer, status, 5000) != 0) return "read failed";
    return buffer;
}

// Builds a description of a loopback proxy. Auth, user and password default to off and empty, so
// most tests pass only kind and port.
SocksProxy Proxy(int kind, uint16_t port, bool auth = false, std::string user = {}, std::string password = {}) {
    SocksProxy proxy;
    proxy.kind = kind;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    proxy.auth = auth;
    proxy.user = std::move(user);
    proxy.password = std::move(password);
    return proxy;
}

class Socks5Server : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartMicrosocks(proxy_, proxyPort_)); }
    ChildProcess proxy_;
    uint16_t proxyPort_ = 0;
    // The echo target is made together with the fixture, so its port is known before each test
    // asks the proxy to reach it.
    LoopbackPeer target_{EchoLines()};
};

TEST_F(Socks5Server, ConnectsByAddressAndByLocalName) {
    // A literal address and a name are both tried through the same proxy, each with a fresh
    // socket.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        CExSocket socket;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.SocksConnect(Proxy(SOCKS_PROXY_V5, proxyPort_), host, target_.port(), 5000, 5000, 5000))
            << host << ": " << socket.GetLastErrorText();
        EXPECT_EQ(RoundTrip(socket, "through socks 5"), "echo through socks 5");
    }
}

// The request by name (address type 3), for the proxy to resolve.
TEST_F(Socks5Server, RequestByNameStepByStep) {
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, proxyPort_));
    // Offers exactly one method, no authentication, so the proxy's auth reply must choose it.
    const uint8_t methods[1] = {SOCKS_METHOD_NO_AUTH};
    ASSERT_EQ(socket.SOP_SendSocks5AuthReq(1, methods, 2000), 0);
    _tagSocksRepPacket reply{};
    ASSERT_EQ(socket.SOP_RecvPacket(SOCKS_REP_V5_AUTH, reply, 2000), 0);
    EXPECT_TRUE(CExSocket::SOP_IsSocksOK(SOCKS_REP_V5_AUTH, reply));
    EXPECT_EQ(reply.socks5Auth.method, SOCKS_METHOD_NO_AUTH);
    // A domain address is sent as one length byte followed by the name; the nine characters of
    // localhost give the leading \x09.
    ASSERT_EQ(socket.SOP_SendSocks5Req(SOCKS_CMD_CONNECT, SOCKS_ADDR_DOMAIN, "\x09localhost", target_.port(), 2000), 0);
    ASSERT_EQ(socket.SOP_RecvPacket(SOCKS_REP_V5, reply, 5000), 0);
    EXPECT_TRUE(CExSocket::SOP_IsSocksOK(SOCKS_REP_V5, reply));
    // The reply is released before the tunnel is used for the round trip.
    CExSocket::SOP_FreeReply(reply);
    EXPECT_EQ(RoundTrip(socket, "by name"), "echo by name");
}

TEST_F(Socks5Server, RefusedTargetIsReported) {
    // Nothing listens on this free port, so the proxy's connect is refused and the client reports
    // ECONNREFUSED.
    const uint16_t closedPort = FreeLoopbackPort();
    CExSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.SocksConnect(Proxy(SOCKS_PROXY_V5, proxyPort_), "127.0.0.1", closedPort, 5000, 5000, 5000));
    EXPECT_EQ(socket.GetLastError(), ECONNREFUSED);
    EXPECT_FALSE(socket.IsConnected());
}

class Socks5AuthServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartMicrosocks(proxy_, proxyPort_, "alice", "s3cret")); }
    ChildProcess proxy_;
    uint16_t proxyPort_ = 0;
    LoopbackPeer target_{EchoLines()};
};

TEST_F(Socks5AuthServer, UserAndPasswordOpenTheTunnel) {
    CExSocket socket;
    ASSERT_TRUE(socket.SocksConnect(Proxy(SOCKS_PROXY_V5, proxyPort_, true, "alice", "s3cret"), "127.0.0.1",
                                    target_.port(), 5000, 5000, 5000))
        << socket.GetLastErrorText();
    EXPECT_EQ(RoundTrip(socket, "authenticated"), "echo authenticated");
}

TEST_F(Socks5AuthServer, WrongPasswordAndNoOfferAreRefused) {
    CExSocket wrong;
    EXPECT_FALSE(wrong.SocksConnect(Proxy(SOCKS_PROXY_V5, proxyPort_, true, "alice", "guess"), "127.0.0.1",
                                    target_.port(), 5000, 5000, 5000));
    // A rejected password is reported as EACCES, the same error as the proxy refusing every
    // offered method below.
    EXPECT_EQ(wrong.GetLastError(), EACCES);
    // Without user/password on offer the proxy answers 05 FF.
    CExSocket plain;
    EXPECT_FALSE(plain.SocksConnect(Proxy(SOCKS_PROXY_V5, proxyPort_), "127.0.0.1", target_.port(), 5000, 5000, 5000));
    EXPECT_EQ(plain.GetLastError(), EACCES);
    // Neither failed attempt may reach the target, so its accept count stays zero.
    EXPECT_EQ(target_.accepted(), 0);
}

class Socks4Server : public ::testing::Test {
protected:
    void Start(const std::string& userId = {}) { ASSERT_TRUE(StartSocks4Server(proxy_, proxyPort_, userId)); }
    // The scripted proxy prints one line for each request it receives, so a test can compare the
    // exact bytes the client sent.
    std::string Request() {
        std::string line;
        EXPECT_TRUE(proxy_.ReadLine(line));
        return line;
    }
    ChildProcess proxy_;
    uint16_t proxyPort_ = 0;
    LoopbackPeer target_{EchoLines()};
};

TEST_F(Socks4Server, Socks4ConnectsWithTheResolvedAddress) {
    Start("bob");
    CExSocket socket;
    ASSERT_TRUE(socket.SocksConnect(Proxy(SOCKS_PROXY_V4, proxyPort_, false, "bob"), "localhost", target_.port(),
                                    5000, 5000, 5000))
        << socket.GetLastErrorText();
    char port[8];
    // The port is printed as four lowercase hex digits to match the port field of the request as
    // the proxy prints it.
    std::snprintf(port, sizeof port, "%04x", target_.port());
    // The expected line is the version and connect-command prefix, the port, and then the address
    // and user id fields that the client sent after it.
    EXPECT_EQ(Request(), std::string("request 0401") + port + "7f000001626f6200");
    EXPECT_EQ(RoundTrip(socket, "through socks 4"), "echo through socks 4");
}

// A host that resolves locally goes as SOCKS 4 even for a 4a proxy.
TEST_F(Socks4Server, Socks4aWithLocalNameUsesTheAddress) {
    Start();
    CExSocket socket;
    ASSERT_TRUE(socket.SocksConnect(Proxy(SOCKS_PROXY_V4A, proxyPort_), "localhost", target_.port(), 5000, 5000, 5000));
    // Only the resolved address is checked here, which shows the client did not use the name form.
    EXPECT_NE(Request().find("7f000001"), std::string::npos);
    EXPECT_EQ(RoundTrip(socket, "4a as 4"), "echo 4a as 4");
}

TEST_F(Socks4Server, Socks4aRequestCarriesTheName) {
    Start("u");
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, proxyPort_));
    // Sending the 4a request by hand forces the name form, which the client's own connect avoids
    // for a host it can resolve locally.
    ASSERT_EQ(socket.SOP_SendSocks4aReq(SOCKS_CMD_CONNECT, target_.port(), "localhost", "u", 2000), 0);
    _tagSocksRepPacket reply{};
    ASSERT_EQ(socket.SOP_RecvPacket(SOCKS_REP_V4A, reply, 5000), 0);
    EXPECT_TRUE(CExSocket::SOP_IsSocksOK(SOCKS_REP_V4A, reply));
    // The reply carries the port and address the proxy connected to; the address is compared in
    // network order through htonl.
    EXPECT_EQ(reply.socks4.port, target_.port());
    EXPECT_EQ(reply.socks4.address, htonl(0x7F000001));
    char port[8];
    std::snprintf(port, sizeof port, "%04x", target_.port());
    // In the 4a form the address field is a placeholder with only its last byte set. The user id
    // and the name follow, each ending in a zero byte.
    EXPECT_EQ(Request(), std::string("request 0401") + port + "00000001" + "7500" + "6c6f63616c686f737400");
    EXPECT_EQ(RoundTrip(socket, "by 4a name"), "echo by 4a name");
}

TEST_F(Socks4Server, WrongUserIdIsRefused) {
    Start("bob");
    CExSocket socket;
    EXPECT_FALSE(socket.SocksConnect(Proxy(SOCKS_PROXY_V4, proxyPort_, false, "eve"), "127.0.0.1", target_.port(),
                                     5000, 5000, 5000));
    // For SOCKS 4, a refused user id comes back as ECONNREFUSED, unlike the EACCES of SOCKS 5 auth
    // failures.
    EXPECT_EQ(socket.GetLastError(), ECONNREFUSED);
    EXPECT_EQ(target_.accepted(), 0);
}

TEST(SocksConnect, UnknownKindAndDeadProxyFail) {
    CExSocket socket;
    // Kind 7 is not a known proxy kind, so the first call fails with EINVAL. The port is free, so
    // the second call finds no proxy listening.
    SocksProxy proxy = Proxy(7, FreeLoopbackPort());
    EXPECT_FALSE(socket.SocksConnect(proxy, "127.0.0.1", 80, 1000, 1000, 1000));
    EXPECT_EQ(socket.GetLastError(), EINVAL);
    proxy.kind = SOCKS_PROXY_V5;
    EXPECT_FALSE(socket.SocksConnect(proxy, "127.0.0.1", 80, 1000, 1000, 1000));
    EXPECT_EQ(socket.GetLastError(), ECONNREFUSED);
}

}  // namespace
