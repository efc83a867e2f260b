// SOCKS packets: wire forms of requests, the grant rules, and replies read from scripted
// (partly hostile) proxies.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketTestHelpers.h"
#include "tavrin/ExSocket.h"

using namespace tavrin;
using namespace palomir::test;
using namespace std::chrono_literals;

namespace {

// Writes each byte as two lowercase hex digits, separated by spaces, so wire forms compare as
// text; the bytes 4 and 80 give "04 50".
std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Packed(int type, const _tagSocksReqPacket& packet) {
    const int size = CExSocket::SOP_PacketSize(type, packet);
    // One byte more than SOP_PacketSize, filled with 0xEE, so any byte SOP_Pack does or does not
    // write shows.
    std::vector<uint8_t> buffer(size_t(size) + 1, 0xEE);
    if (CExSocket::SOP_Pack(type, packet, buffer.data()) != 0) return "refused";
    // SOP_Pack writes a NUL past the counted size, so a caller's buffer needs size + 1 bytes. Only
    // the counted bytes are compared.
    EXPECT_EQ(buffer[size_t(size)], 0) << "trailing NUL";
    return Hex(buffer.data(), size_t(size));
}

const uint8_t kTwoMethods[2] = {0, 2};
const char kIPv6[16] = {0x20, 0x01, 0x0d, static_cast<char>(0xb8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// 256 characters is one more than a single length byte can count, so a user name this long must be
// refused.
const std::string kLongName(256, 'n');

struct PackCase {
    const char* name;
    int type;
    _tagSocksReqPacket packet;
    std::string wire;  // hex bytes, or "refused"
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

// Each builder fills one member of the request union, and {} zeroes all else. inet_pton stores the
// SOCKS 4 address in network order.
_tagSocksReqPacket Socks4(uint16_t port, const char* ip, const char* user) {
    _tagSocksReqPacket p{};
    p.socks4 = {4, 1, port, 0, user, 0};
    ::inet_pton(AF_INET, ip, &p.socks4.address);
    return p;
}
_tagSocksReqPacket Socks4a(uint16_t port, const char* user, const char* host) {
    _tagSocksReqPacket p{};
    // 0x12345678 is given only to show that the packed form ignores it.
    p.socks4a = {4, 1, port, 0x12345678, user, 0, host, 0};
    return p;
}
_tagSocksReqPacket Methods(uint8_t count, const uint8_t* methods) {
    _tagSocksReqPacket p{};
    p.socks5Auth = {5, count, methods};
    return p;
}
_tagSocksReqPacket UserPassword(const char* user, const char* password) {
    _tagSocksReqPacket p{};
    p.socks5AuthPasswd = {1, 0, user, 0, password};
    return p;
}
// The address bytes go in as given. For type 3 the first byte is the name's length, as in "\x03"
// "abc".
_tagSocksReqPacket Socks5(uint8_t type, const char* address, uint16_t port) {
    _tagSocksReqPacket p{};
    p.socks5 = {5, 1, 0, type, address, port};
    return p;
}

class SocksPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(SocksPack, WireFormAndSize) {
    const PackCase& c = GetParam();
    EXPECT_EQ(Packed(c.type, c.packet), c.wire);
}

// Refusals come from a missing host, missing method bytes, a user name too long and an unknown
// address type. A null password packs as length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocksPack,
    ::testing::Values(
        PackCase{"Socks4", SOCKS_REQ_V4, Socks4(80, "192.168.1.2", "bob"),
                 "04 01 00 50 c0 a8 01 02 62 6f 62 00"},
        PackCase{"Socks4NoUser", SOCKS_REQ_V4, Socks4(0x1F90, "127.0.0.1", nullptr), "04 01 1f 90 7f 00 00 01 00"},
        // The address given is ignored: 0.0.0.1 says a name follows.
        PackCase{"Socks4a", SOCKS_REQ_V4A, Socks4a(80, "u", "h"), "04 01 00 50 00 00 00 01 75 00 68 00"},
        PackCase{"Socks4aNoHost", SOCKS_REQ_V4A, Socks4a(80, "u", nullptr), "refused"},
        PackCase{"Methods", SOCKS_REQ_V5_AUTH, Methods(2, kTwoMethods), "05 02 00 02"},
        PackCase{"NoMethodBytes", SOCKS_REQ_V5_AUTH, Methods(1, nullptr), "refused"},
        PackCase{"UserPassword", SOCKS_REQ_V5_AUTH_PASSWD, UserPassword("ab", "xyz"), "01 02 61 62 03 78 79 7a"},
        PackCase{"EmptyPassword", SOCKS_REQ_V5_AUTH_PASSWD, UserPassword("a", nullptr), "01 01 61 00"},
        PackCase{"UserTooLong", SOCKS_REQ_V5_AUTH_PASSWD, UserPassword(kLongName.c_str(), "p"), "refused"},
        PackCase{"Socks5IPv4", SOCKS_REQ_V5, Socks5(1, "\x7f\x00\x00\x01", 443),
                 "05 01 00 01 7f 00 00 01 01 bb"},
        PackCase{"Socks5Name", SOCKS_REQ_V5, Socks5(3, "\x03" "abc", 80), "05 01 00 03 03 61 62 63 00 50"},
        PackCase{"Socks5IPv6", SOCKS_REQ_V5, Socks5(4, kIPv6, 21),
                 "05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 00 15"},
        PackCase{"Socks5UnknownType", SOCKS_REQ_V5, Socks5(2, "\x01\x02", 80), "refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocksPacketSize, MatchesTheWireAndIsZeroForUnknownTypes) {
    // 12 is the byte count of the Socks4a wire form above. A name whose length byte is 0xff adds 1
    // + 255 to the fixed part.
    EXPECT_EQ(CExSocket::SOP_PacketSize(SOCKS_REQ_V4A, Socks4a(80, "u", "h")), 12);
    EXPECT_EQ(CExSocket::SOP_PacketSize(SOCKS_REQ_V5, Socks5(3, "\xff", 80)), 7 + 255);
    // An unknown address type counts only the fixed part. It is 6 bytes, the IPv4 form's 10 less
    // its 4 address bytes.
    EXPECT_EQ(CExSocket::SOP_PacketSize(SOCKS_REQ_V5, Socks5(9, "x", 80)), 6);
    // Types that are not requests, including a reply type, have size 0.
    EXPECT_EQ(CExSocket::SOP_PacketSize(0, Socks5(1, "x", 80)), 0);
    EXPECT_EQ(CExSocket::SOP_PacketSize(6, Socks5(1, "x", 80)), 0);
    EXPECT_EQ(CExSocket::SOP_PacketSize(SOCKS_REP_V5, Socks5(1, "x", 80)), 0);
}

struct GrantCase {
    int type;
    uint8_t first, second;  // version and the judged byte
    bool granted;
};

// Each case sets only the version and the judged byte, so the result depends on those two and on
// the type alone.
TEST(SocksGrant, RepliesGrantOnlyWhatTheProtocolSays) {
    const GrantCase cases[] = {
        {SOCKS_REP_V4, 0, 90, true},   {SOCKS_REP_V4, 0, 91, false},  {SOCKS_REP_V4A, 0, 90, true},
        {SOCKS_REP_V4A, 0, 92, false}, {SOCKS_REP_V5_AUTH, 5, 0, true}, {SOCKS_REP_V5_AUTH, 5, 2, true},
        {SOCKS_REP_V5_AUTH, 5, 0xFF, false}, {SOCKS_REP_V5_AUTH, 5, 4, false},
        {SOCKS_REP_V5_AUTH_PASSWD, 1, 0, true}, {SOCKS_REP_V5_AUTH_PASSWD, 1, 1, false},
        {SOCKS_REP_V5, 5, 0, true},    {SOCKS_REP_V5, 5, 1, false},   {SOCKS_REP_V5, 5, 5, false},
        {0x26, 5, 0, false},
    };
    for (const auto& c : cases) {
        _tagSocksRepPacket reply{};
        // Every reply layout starts with the version and the judged byte.
        reply.socks4.version = c.first;
        reply.socks4.result = c.second;
        EXPECT_EQ(CExSocket::SOP_IsSocksOK(c.type, reply), c.granted)
            << "type " << c.type << " byte " << int(c.second);
    }
}

// Replies read from a scripted proxy that sends the given bytes and then either stays silent,
// or closes.
struct ReplyCase {
    const char* name;
    int type;
    std::string bytes;
    // With closeAfter false the peer stays connected and reads, so a short reply meets the 300 ms
    // time-out rather than a close.
    bool closeAfter;
    int result;                // of SOP_RecvPacket
    std::string boundAddress;  // SOCKS 5: the block's bytes, "(null)" for none
    int boundPort;             // SOCKS 5 bound port, SOCKS 4 port
    std::string rest;          // what a following line read gives ("" for nothing asked)
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class SocksReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SocksReply, ReadsExactlyTheReply) {
    const ReplyCase& c = GetParam();
    LoopbackPeer peer([&](PeerConnection& conn) {
        if (!conn.Send(c.bytes) || c.closeAfter) return;
        conn.ReadUntilClosed();
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    _tagSocksRepPacket reply{};
    // A failed or incomplete read returns -1.
    EXPECT_EQ(socket.SOP_RecvPacket(c.type, reply, 300), c.result);
    // For SOCKS 5, SOP_RecvPacket allocates the bound address as a block with a NUL after its
    // bytes, and leaves it null when no address was read.
    if (c.type == SOCKS_REP_V5) {
        const char* block = reply.socks5.boundAddress;
        if (c.boundAddress == "(null)") {
            EXPECT_EQ(block, nullptr);
        } else {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(std::string(block, c.boundAddress.size()), c.boundAddress);
            EXPECT_EQ(block[c.boundAddress.size()], '\0');
        }
        EXPECT_EQ(reply.socks5.boundPort, c.boundPort);
        // Called for every SOCKS 5 reply, including those with a null block.
        CExSocket::SOP_FreeReply(reply);
    } else if (c.type == SOCKS_REP_V4 || c.type == SOCKS_REP_V4A) {
        EXPECT_EQ(reply.socks4.port, c.boundPort);
    }
    // The following line read shows that SOP_RecvPacket consumed exactly the reply and left the
    // rest in the stream.
    if (!c.rest.empty()) {
        char line[64];
        int status = 0;
        EXPECT_EQ(socket.GetStringEx(line, sizeof line, status, 1000), 0);
        EXPECT_EQ(std::string(line), c.rest);
    }
}

// The longest name a single length byte allows.
const std::string kName255(255, 'd');

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksReply,
    ::testing::Values(
        ReplyCase{"Socks4Granted", SOCKS_REP_V4, std::string("\x00\x5a\x1f\x90\x7f\x00\x00\x01", 8) + "after\n", false,
                  0, "", 8080, "after"},
        ReplyCase{"Socks5IPv4", SOCKS_REP_V5, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), false, 0,
                  std::string("\x7f\x00\x00\x01", 4), 8080, ""},
        ReplyCase{"Socks5IPv6", SOCKS_REP_V5,
                  std::string("\x05\x00\x00\x04", 4) + std::string(kIPv6, 16) + std::string("\x00\x15", 2), false, 0,
                  std::string(kIPv6, 16), 21, ""},
        ReplyCase{"Socks5NameOf255", SOCKS_REP_V5,
                  std::string("\x05\x00\x00\x03\xff", 5) + kName255 + std::string("\x01\xbb", 2) + "next\n", false, 0,
                  kName255, 443, "next"},
        ReplyCase{"Socks5UnknownAddressType", SOCKS_REP_V5, std::string("\x05\x00\x00\x09\x00\x50", 6), false, 0,
                  "(null)", 80, ""},
        // A refusal ends after four bytes: what follows is left unread.
        ReplyCase{"Socks5Refused", SOCKS_REP_V5, std::string("\x05\x01\x00\x01", 4) + "rest\n", false, 0, "(null)", 0,
                  "rest"},
        ReplyCase{"Socks5StopsHalfWay", SOCKS_REP_V5, std::string("\x05\x00\x00\x01\x7f\x00", 6), false, -1,
                  "(null)", 0, ""},
        ReplyCase{"Socks5NameCutShort", SOCKS_REP_V5, std::string("\x05\x00\x00\x03\xff", 5) + "short", true, -1,
                  "(null)", 0, ""},
        ReplyCase{"Socks5PortMissing", SOCKS_REP_V5, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00", 9), true,
                  -1, "(null)", 0, ""},
        ReplyCase{"MethodHalf", SOCKS_REP_V5_AUTH, std::string("\x05", 1), true, -1, "", 0, ""},
        ReplyCase{"Socks4HalfThenSilent", SOCKS_REP_V4, std::string("\x00\x5a\x1f", 3), false, -1, "", 0, ""},
        ReplyCase{"UnknownTypeReadsNothing", 0x30, "left\n", false, 0, "", 0, "left"}),
    [](const auto& info) { return std::string(info.param.name); });

// The proxy never answers, so only the 300 ms time-out ends the read.
TEST(SocksReplyTimeout, SilentProxyFailsAfterTheTimeOut) {
    LoopbackPeer peer([](PeerConnection& conn) { conn.ReadUntilClosed(); });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    _tagSocksRepPacket reply{};
    Stopwatch watch;
    EXPECT_EQ(socket.SOP_RecvPacket(SOCKS_REP_V5_AUTH, reply, 300), -1);
    ExpectTimedOutAfter("SOP_RecvPacket", watch.Elapsed(), 300);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
}

// The two invalid requests return -1 and put nothing on the wire. What arrives is exactly the
// three valid packets: 12 bytes of SOCKS 4a, 3 bytes of user and password with both lengths 0, and
// 3 bytes of method request.
TEST(SocksSend, RequestsGoOutAsPackedAndBadOnesNotAtAll) {
    std::string got;
    LoopbackPeer peer([&](PeerConnection& conn) { got = conn.ReadUntilClosed(); });
    {
        CExSocket socket;
        ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
        EXPECT_EQ(socket.SOP_SendSocks4aReq(1, 80, "h", "u", 1000), 0);
        EXPECT_EQ(socket.SOP_SendSocks5AuthPasswdReq(kLongName.c_str(), "p", 1000), -1);
        EXPECT_EQ(socket.GetLastError(), EINVAL);
        EXPECT_EQ(socket.SOP_SendSocks5Req(1, 2, "\x01\x02", 80, 1000), -1);
        EXPECT_EQ(socket.SOP_SendSocks5AuthPasswdReq(nullptr, nullptr, 1000), 0);
        const uint8_t none[1] = {0};
        EXPECT_EQ(socket.SOP_SendSocks5AuthReq(1, none, 1000), 0);
    }
    ASSERT_TRUE(peer.FinishScripts(1));
    // The explicit lengths keep the embedded NULs in the expected bytes.
    EXPECT_EQ(got, std::string("\x04\x01\x00\x50\x00\x00\x00\x01u\0h\0", 12) + std::string("\x01\x00\x00", 3) +
                       std::string("\x05\x01\x00", 3));
}

// Without a socket, the send fails with EBADF before anything goes out, and the reply read fails
// too.
TEST(SocksSend, WithoutSocketNothingIsSent) {
    CExSocket socket;
    EXPECT_EQ(socket.SOP_SendSocks4Req(1, 80, 0x0100007F, "u", 100), -1);
    EXPECT_EQ(socket.GetLastError(), EBADF);
    _tagSocksRepPacket reply{};
    EXPECT_EQ(socket.SOP_RecvPacket(SOCKS_REP_V4, reply, 100), -1);
}

}  // namespace
