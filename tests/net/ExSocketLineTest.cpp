// CExSocket reading: lines, pieces of long lines, the ring buffer, peer close and hostile peers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketTestHelpers.h"
#include "tavrin/ExSocket.h"

using namespace tavrin;
using namespace palomir::test;
using namespace std::chrono_literals;

namespace {

// One GetStringEx result: the text and the status. The defaulted == lets whole vectors of results
// be compared.
struct Line {
    std::string text;
    int status;
    bool operator==(const Line&) const = default;
};

// Lets gtest show Lines readably in failure messages.
void PrintTo(const Line& line, std::ostream* os) { *os << "{\"" << line.text << "\", " << line.status << "}"; }

// bufferSize is passed to GetStringEx and includes the terminating NUL, so a piece holds at most
// bufferSize - 1 characters; 5 gives "abcd".
struct LineCase {
    const char* name;
    std::vector<std::string> chunks;  // sent one after another with a short pause between
    int bufferSize;
    std::vector<Line> lines;          // what GetStringEx gives until the peer's close
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ExSocketLines : public ::testing::TestWithParam<LineCase> {};

// The peer sends each chunk with a 20 ms pause and then returns, which closes the connection, so
// the read after the last line must fail.
TEST_P(ExSocketLines, LinesEndAsSentAndThePeerCloseFails) {
    const LineCase& c = GetParam();
    LoopbackPeer peer([&](PeerConnection& conn) {
        for (const auto& chunk : c.chunks) {
            if (!conn.Send(chunk) || !conn.Pause(20ms)) return;
        }
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    std::vector<Line> got;
    // Filling with 'Z' makes a missing terminator show in the comparison.
    std::vector<char> buffer(size_t(c.bufferSize), 'Z');
    // At most 20 reads, so a read that never fails cannot loop for ever.
    for (int i = 0; i < 20; ++i) {
        int status = 99;
        const int r = socket.GetStringEx(buffer.data(), c.bufferSize, status, 5000);
        if (r != 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(status, kLineFailed);
            EXPECT_STREQ(buffer.data(), "");  // terminated even on failure
            break;
        }
        got.push_back({buffer.data(), status});
    }
    EXPECT_EQ(got, c.lines);
}

// Status 0 ends a line and 1 marks a piece of a longer line. A line ends at "\n", and only a CR
// right before it is dropped. In PieceEndsOnCr the 4-byte buffer gives "abc", and the leftover
// "\r\n" then ends an empty line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExSocketLines,
    ::testing::Values(
        LineCase{"CrLf", {"hello world\r\n"}, 64, {{"hello world", 0}}},
        LineCase{"BareLf", {"one\ntwo\r\n"}, 64, {{"one", 0}, {"two", 0}}},
        LineCase{"CrInsideKept", {"a\rb\r\r\n"}, 64, {{"a\rb\r", 0}}},
        LineCase{"EmptyLines", {"\r\n\n"}, 64, {{"", 0}, {"", 0}}},
        LineCase{"SplitAcrossSends", {"par", "tial\r", "\nnext\n"}, 64, {{"partial", 0}, {"next", 0}}},
        LineCase{"LongLineInPieces", {"abcdefghij\r\n"}, 5, {{"abcd", 1}, {"efgh", 1}, {"ij", 0}}},
        LineCase{"PieceEndsOnCr", {"abc\r\nx\n"}, 4, {{"abc", 1}, {"", 0}, {"x", 0}}},
        // The CR that fills a piece stays in it: the next call does not know of it.
        LineCase{"CrEndsFullPiece", {"abc\r\n"}, 5, {{"abc\r", 1}, {"", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer serves the two connections one after another, each script returning at once, so both
// sockets see a close and no data.
TEST(ExSocketRead, PeerClosingWithoutSendingFailsLineAndReceive) {
    LoopbackPeer peer([](PeerConnection&) {});
    CExSocket lineSocket, receiveSocket;
    ASSERT_TRUE(ConnectLoopback(lineSocket, peer.port()));
    ASSERT_TRUE(ConnectLoopback(receiveSocket, peer.port()));
    char buffer[32];
    int status = 99;
    Stopwatch watch;
    EXPECT_EQ(lineSocket.GetStringEx(buffer, sizeof buffer, status, 5000), -1);
    EXPECT_EQ(status, kLineFailed);
    int events = 0;
    EXPECT_EQ(receiveSocket.Receive(buffer, sizeof buffer, 5000, events), 0);
    EXPECT_TRUE(events & kSocketEventClose);
    // The close is reported without a read event.
    EXPECT_FALSE(events & kSocketEventRead);
    EXPECT_LT(watch.Elapsed(), 4000);  // the close is seen at once, not after the time-out
}

// A one-byte buffer has room only for the NUL. The call still succeeds, as a partial piece with
// empty text. A Receive of size 0 returns 0.
TEST(ExSocketRead, TinyBuffersGiveEmptyText) {
    LoopbackPeer peer([](PeerConnection& conn) { conn.Send("abc\n"); });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    char buffer[1] = {'x'};
    int status = 99;
    EXPECT_EQ(socket.GetStringEx(buffer, 1, status, 1000), 0);
    EXPECT_EQ(status, kLinePartial);
    EXPECT_EQ(buffer[0], '\0');
    int events = 0;
    EXPECT_EQ(socket.Receive(buffer, 0, 1000, events), 0);
}

// Many blocks through the ring, read with mixed sizes and with lines and single reads between:
// every byte arrives once and in order, whatever the wrap-around.
TEST(ExSocketRead, LargeStreamThroughTheRingStaysIntact) {
    std::string data;
    // About 300 KB of short numbered lines, each well under the 64 bytes of a line read.
    for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + "\n";
    LoopbackPeer peer([&](PeerConnection& conn) {
        size_t at = 0;
        // The peer's send sizes cycle from single bytes to 20000, so block edges fall anywhere in
        // the lines.
        const size_t steps[] = {1, 7000, 10240, 3, 20000, 511};
        for (int i = 0; at < data.size(); ++i) {
            const size_t n = std::min(steps[i % 6], data.size() - at);
            if (!conn.Send(std::string_view(data).substr(at, n))) return;
            at += n;
        }
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    std::string got;
    char buffer[7777];
    const int sizes[] = {1, 100, 7777, 4096, 13};
    for (int i = 0; got.size() < data.size(); ++i) {
        // Every third step is a line read. Its "\n" is added back only for a complete line,
        // because GetStringEx strips it. The other steps are Receives of cycling sizes, all within
        // the 7777-byte buffer.
        if (i % 3 == 0) {
            int status = 0;
            // Stopping on the first failure ends the loop; the size check then reports the
            // shortfall.
            if (socket.GetStringEx(buffer, 64, status, 5000) != 0) break;
            got += buffer;
            if (status == kLineComplete) got += "\n";
        } else {
            int events = 0;
            const int n = socket.Receive(buffer, sizes[i % 5], 5000, events);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
    }
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(ExSocketRead, SilentPeerTimesOut) {
    // The peer reads but never sends, so only the time-outs can end the reads.
    LoopbackPeer peer([](PeerConnection& conn) { conn.ReadUntilClosed(); });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    char buffer[64];
    int status = 99;
    Stopwatch lineWatch;
    EXPECT_EQ(socket.GetStringEx(buffer, sizeof buffer, status, 300), -1);
    ExpectTimedOutAfter("GetStringEx", lineWatch.Elapsed(), 300);
    EXPECT_EQ(status, kLineFailed);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);

    int events = 0;
    Stopwatch receiveWatch;
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 400, events), 0);
    ExpectTimedOutAfter("Receive", receiveWatch.Elapsed(), 400);
    // A timed-out Receive reports no events at all.
    EXPECT_EQ(events, 0);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    EXPECT_FALSE(socket.GetLastErrorText().empty());
}

// A peer that sends without ever ending the line: each call returns a bounded piece.
TEST(ExSocketHostile, EndlessBytesWithoutLineEndComeInBoundedPieces) {
    // 200 blocks of 64 KiB, none with a line end.
    LoopbackPeer peer([](PeerConnection& conn) {
        const std::string block(65536, 'x');
        for (int i = 0; i < 200; ++i) {
            if (!conn.Send(block)) return;
        }
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    char buffer[1024];
    for (int i = 0; i < 500; ++i) {
        int status = 99;
        // Each call fills the 1024-byte buffer with 1023 'x' and the NUL and reports a partial
        // piece. 500 calls take about 512 KB of the 12.8 MB sent.
        ASSERT_EQ(socket.GetStringEx(buffer, sizeof buffer, status, 2000), 0);
        ASSERT_EQ(status, kLinePartial);
        ASSERT_EQ(std::string(buffer), std::string(1023, 'x'));
    }
}

// A peer that trickles a byte now and then cannot hold a line read past its time-out.
TEST(ExSocketHostile, TricklingPeerCannotStretchTheLineTimeout) {
    // One byte every 40 ms for up to 40 s. The 500 ms limit must count from the start of the call
    // and must not restart with each byte.
    LoopbackPeer peer([](PeerConnection& conn) {
        for (int i = 0; i < 1000; ++i) {
            if (!conn.Send("y") || !conn.Pause(40ms)) return;
        }
    });
    CExSocket socket;
    ASSERT_TRUE(ConnectLoopback(socket, peer.port()));
    char buffer[1024];
    int status = 99;
    Stopwatch watch;
    EXPECT_EQ(socket.GetStringEx(buffer, sizeof buffer, status, 500), -1);
    ExpectTimedOutAfter("GetStringEx trickled", watch.Elapsed(), 500);
    EXPECT_EQ(status, kLineFailed);
    const std::string got(buffer);
    // About a dozen bytes arrive in 500 ms. They stay in the buffer, terminated, even though the
    // call fails.
    EXPECT_GE(got.size(), 2u);  // what came stays, terminated
    EXPECT_EQ(got, std::string(got.size(), 'y'));
}

}  // namespace
