/*
 * Unit checks for reply framing and reply parsing: PASV address, PWD folder and the size in a RETR
 * reply. Also covered are line-end conversion in text mode with input cut at every byte, host
 * naming for firewall logins, and the login-step table's answer for an unknown kind.
 */
#include <gtest/gtest.h>

#include "ftp/FtpLoginTable.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpTextMode.h"

namespace palomir {
namespace {

// FtpReplyLength returns the byte length of the first complete reply, including empty lines before
// it, or 0 while it is incomplete. A multi-line reply ends only at a line holding its own code
// followed by a blank or the line end. Worked example: 11 + 18 + 15 + 10 + 10 = 64.
TEST(FtpReply, WhereARepliesEnds) {
    struct Case {
        const char* what;
        std::string buffered;
        size_t length;  // 0: incomplete
        int code;
    };
    const std::string multi = "220-Welcome\r\n220-second line\r\n220 ready\r\n";
    const Case cases[] = {
        {"one line", "200 ok\r\n", 8, 200},
        {"one line without CR", "200 ok\n", 7, 200},
        {"one line still arriving", "200 o", 0, 0},
        {"code only so far", "20", 0, 0},
        {"multi-line", multi, multi.size(), 220},
        {"multi-line, last line not complete", "220-Welcome\r\n220 rea", 0, 0},
        {"multi-line, inner lines that look like codes",
         "230-Hello\r\n200 users online\r\n 230 indented\r\n230-more\r\n230 done\r\n", 64, 230},
        {"multi-line, last line with the code alone", "211-Features\r\n MDTM\r\n211\r\n", 26, 211},
        {"a second reply stays for later", "150 opening\r\n226 done\r\n", 13, 150},
        {"empty lines before the reply", "\r\n\r\n200 ok\r\n", 12, 200},
        {"text without a code", "hello\r\n", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FtpReplyLength(c.buffered), c.length);
        // The code is read only from a complete reply. Text without a code gives 0.
        if (c.length) EXPECT_EQ(FtpReplyCode(c.buffered.substr(0, c.length)), c.code);
    }
}

// A PASV address is six numbers inside parentheses, and the port is the fifth times 256 plus the
// sixth: 19 * 256 + 137 = 5001. Rejected cases: missing parentheses, five or seven numbers, a
// number above 255, port 0, letters, no reply code, or reversed parentheses.
TEST(FtpReply, PasvAddress) {
    struct Case {
        const char* reply;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137).", true, "10.0.0.5", 5001},
        {"227 Entering Passive Mode (127,0,0,1,200,10)", true, "127.0.0.1", 51210},
        {"227 ok ( 127, 0, 0, 1, 1, 0 )", true, "127.0.0.1", 256},
        {"227 Entering Passive Mode 127,0,0,1,4,5", false, "", 0},
        {"227 (127,0,0,1,4)", false, "", 0},
        {"227 (127,0,0,1,4,5,6)", false, "", 0},
        {"227 (127,0,0,256,4,5)", false, "", 0},
        {"227 (127,0,0,1,0,0)", false, "", 0},
        {"227 (a,b,c,d,e,f)", false, "", 0},
        {"(127,0,0,1,4,5)", false, "", 0},
        {"227 )127,0,0,1,4,5(", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string host;
        uint16_t port = 0;
        ASSERT_EQ(ParsePasvReply(c.reply, host, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(FtpReply, PwdFolder) {
    // Doubled quotes inside the quoted folder collapse to one. Without quotes the first word is
    // taken, and a reply other than 257 gives an empty string.
    EXPECT_EQ(ParsePwdReply("257 \"/home/user\" is the current directory\r\n"), "/home/user");
    EXPECT_EQ(ParsePwdReply("257 \"/a \"\"quoted\"\" b\" is cwd\r\n"), "/a \"quoted\" b");
    EXPECT_EQ(ParsePwdReply("257 /plain is cwd\r\n"), "/plain");
    EXPECT_EQ(ParsePwdReply("550 no\r\n"), "");
}

// The size comes from "(N bytes)" and may exceed 32 bits. A missing or unclosed parenthesis gives
// false.
TEST(FtpReply, SizeInRetrReply) {
    uint64_t size = 0;
    EXPECT_TRUE(ParseRetrReplySize("150 Opening BINARY mode data connection for a (1234 bytes).", size));
    EXPECT_EQ(size, 1234u);
    EXPECT_TRUE(ParseRetrReplySize("150 Opening data connection for big (5368709120 bytes)", size));
    EXPECT_EQ(size, 5368709120u);
    EXPECT_FALSE(ParseRetrReplySize("150 Opening data connection", size));
    EXPECT_FALSE(ParseRetrReplySize("150 Opening (1234", size));
}

// Downloads turn CR LF into LF and keep a lone CR. Uploads turn LF into CR LF unless a CR already
// comes before it. Both carry a flag across calls so a pair split between blocks is still handled.
TEST(FtpTextMode, LineEndsBothWays) {
    struct Case {
        std::string network;
        std::string local;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr\r\n", "lone\rcr\n"},
        {"\r\n\r\n", "\n\n"},
        {"end\r", "end\r"},
    };
    for (const Case& c : cases) {
        // Split the network text at every place: a CR LF across two blocks must still pair.
        for (size_t cut = 0; cut <= c.network.size(); ++cut) {
            std::string local;
            bool pendingCR = false;
            NetworkToLocalText(c.network.data(), cut, pendingCR, local);
            NetworkToLocalText(c.network.data() + cut, c.network.size() - cut, pendingCR, local);
            // The final call with true flushes a CR still held at the end, so "end\r" keeps its
            // CR.
            NetworkToLocalText(nullptr, 0, pendingCR, local, true);
            EXPECT_EQ(local, c.local) << "cut at " << cut;
        }
    }
    struct UpCase {
        std::string local;
        std::string network;
    };
    const UpCase upCases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"dos\r\nline\r\n", "dos\r\nline\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"mixed\r\nand\n", "mixed\r\nand\r\n"},
    };
    for (const UpCase& c : upCases) {
        for (size_t cut = 0; cut <= c.local.size(); ++cut) {
            std::string network;
            bool lastWasCR = false;
            LocalToNetworkText(c.local.data(), cut, lastWasCR, network);
            LocalToNetworkText(c.local.data() + cut, c.local.size() - cut, lastWasCR, network);
            EXPECT_EQ(network, c.network) << "cut at " << cut;
        }
    }
}

TEST(FtpLoginTable, HostNamesThePort) {
    // The port is appended only when it is neither 21 nor 0, and not again if the host already
    // ends with it. An unknown kind 9 gives no step table and a count of 0.
    EXPECT_EQ(FtpLoginHost("ftp.example.com", 21), "ftp.example.com");
    EXPECT_EQ(FtpLoginHost("ftp.example.com", 0), "ftp.example.com");
    EXPECT_EQ(FtpLoginHost("ftp.example.com", 2121), "ftp.example.com:2121");
    EXPECT_EQ(FtpLoginHost("ftp.example.com:2121", 2121), "ftp.example.com:2121");
    size_t count = 0;
    EXPECT_EQ(FtpLoginSteps(9, count), nullptr);
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace palomir
