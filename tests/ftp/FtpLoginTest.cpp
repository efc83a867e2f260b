// Logins directly and through every firewall kind, checked command by command against the
// scripted fake server.
#include <gtest/gtest.h>

#include "FtpJson.h"
#include "FtpTestServers.h"
#include "ftp/FtpSession.h"

namespace palomir::test {
namespace {

// The port is not 21, so firewall commands name the server as host:port.
constexpr const char* kHost = "ftp.example.com:2121";  // the server as firewall commands name it

// The fake answers each command with the next reply in the list. The session must send exactly the
// commands listed, and must stop once the replies decide the outcome.
struct LoginCase {
    const char* what;
    uint32_t kind;
    std::vector<std::string> replies;   // the fake's answers, one per command
    std::vector<std::string> commands;  // what the session must send, in order
    bool loggedIn;
};

// Firewall kinds 0 to 8. Kind 0 logs in directly. A 1xx reply ends the login as a failure, and 3xx
// to ACCT fails too. Kind 8 joins both users as "u@fw@host" and both passwords as "p@fwpw".
std::vector<LoginCase> Cases() {
    const std::string h = kHost;
    return {
        {"kind 0: USER, PASS", 0, {"331 pw", "230 ok"}, {"USER u", "PASS p"}, true},
        {"kind 0: USER answered with 230", 0, {"230 ok"}, {"USER u"}, true},
        {"kind 0: with ACCT", 0, {"331 pw", "332 acct", "230 ok"}, {"USER u", "PASS p", "ACCT acct"}, true},
        {"kind 0: ACCT answered with 3xx", 0, {"331", "332", "332"}, {"USER u", "PASS p", "ACCT acct"}, false},
        {"kind 0: USER refused", 0, {"530 no"}, {"USER u"}, false},
        {"kind 0: PASS refused", 0, {"331", "530 no"}, {"USER u", "PASS p"}, false},
        {"kind 0: 1xx is no answer", 0, {"120 later"}, {"USER u"}, false},
        {"kind 1: firewall login, SITE, login", 1, {"331", "230", "331", "331", "230"},
         {"USER fw", "PASS fwpw", "SITE " + h, "USER u", "PASS p"}, true},
        {"kind 1: firewall user without password", 1, {"230", "331", "230"}, {"USER fw", "SITE " + h, "USER u"},
         true},
        {"kind 1: 2xx to SITE fails", 1, {"331", "230", "200 site ok"}, {"USER fw", "PASS fwpw", "SITE " + h},
         false},
        {"kind 1: firewall password answered with 3xx", 1, {"331", "331"}, {"USER fw", "PASS fwpw"}, false},
        {"kind 1: up to ACCT", 1, {"230", "331", "331", "332", "230"},
         {"USER fw", "SITE " + h, "USER u", "PASS p", "ACCT acct"}, true},
        {"kind 2: USER user@host after the firewall login", 2, {"331", "230", "331", "230"},
         {"USER fw", "PASS fwpw", "USER u@" + h, "PASS p"}, true},
        {"kind 2: no passwords asked", 2, {"230", "230"}, {"USER fw", "USER u@" + h}, true},
        {"kind 2: firewall refuses", 2, {"421 busy"}, {"USER fw"}, false},
        {"kind 3: OPEN answered with 2xx", 3, {"220 open", "331", "230"}, {"OPEN " + h, "USER u", "PASS p"}, true},
        {"kind 3: OPEN answered with 3xx", 3, {"331 open", "230"}, {"OPEN " + h, "USER u"}, true},
        {"kind 4: transparent", 4, {"331", "230", "331", "230"}, {"USER fw", "PASS fwpw", "USER u", "PASS p"}, true},
        {"kind 5: user@host", 5, {"331", "230"}, {"USER u@" + h, "PASS p"}, true},
        {"kind 5: user@host answered with 230", 5, {"230"}, {"USER u@" + h}, true},
        {"kind 6: firewall user@host", 6, {"331", "230", "331", "230"},
         {"USER fw@" + h, "PASS fwpw", "USER u", "PASS p"}, true},
        {"kind 7: user@host firewall-user", 7, {"331", "230"}, {"USER u@" + h + " fw", "PASS p"}, true},
        {"kind 7: 2xx to the combined USER fails", 7, {"230"}, {"USER u@" + h + " fw"}, false},
        {"kind 8: user@firewall-user@host", 8, {"331", "230"}, {"USER u@fw@" + h, "PASS p@fwpw"}, true},
        {"kind 8: with ACCT", 8, {"331", "332", "230"}, {"USER u@fw@" + h, "PASS p@fwpw", "ACCT acct"}, true},
    };
}

FtpFirewallSettings Firewall(uint32_t kind, uint16_t port) {
    FtpFirewallSettings firewall;
    firewall.kind = kind;
    firewall.host = "127.0.0.1";
    firewall.port = port;
    firewall.user = "fw";
    firewall.password = "fwpw";
    firewall.account = "acct";
    return firewall;
}

TEST(FtpLogin, EveryFirewallKindSendsItsSequence) {
    for (const LoginCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // The scenario is {"script": [...]}, built from the case's replies.
        FakeFtpServer fake("{\"script\": " + JsonList(c.replies) + "}");
        ASSERT_TRUE(fake.ok());
        const FtpFirewallSettings firewall = Firewall(c.kind, fake.port());
        CFtpSession session;
        AimSession(session, fake.port(), "u", "p");
        // For kinds other than 0, the target is a name and port that nothing listens on, so the
        // login can only succeed through the firewall settings pointing at the fake.
        if (c.kind != 0) {
            // Through the firewall: the server itself is never contacted.
            session.Target().host = "ftp.example.com";
            session.Target().port = 2121;
        }
        session.SetFirewall(&firewall);
        EXPECT_EQ(session.Login(), c.loggedIn);
        EXPECT_EQ(session.IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(fake.Commands(), c.commands);
        // The transcript holds the greeting and every login reply.
        EXPECT_NE(session.GetTranscript().find("220 fake server ready"), std::string::npos);
        // Only the three-digit code of the last reply is searched for in the transcript.
        EXPECT_NE(session.GetTranscript().find(c.replies.back().substr(0, 3)), std::string::npos);
    }
}

// Kind 9 is past the table: Login fails and the fake receives no command at all.
TEST(FtpLogin, KindAboveEightFailsWithoutConnecting) {
    FakeFtpServer fake("{}");
    ASSERT_TRUE(fake.ok());
    const FtpFirewallSettings firewall = Firewall(9, fake.port());
    CFtpSession session;
    AimSession(session, fake.port(), "u", "p");
    session.SetFirewall(&firewall);
    EXPECT_FALSE(session.Login());
    EXPECT_TRUE(fake.Commands().empty());
}

// Two logins in a row still send "ftp.example.com:2121" with a single port suffix each time. The
// target's host keeps its plain name.
TEST(FtpLogin, PortSuffixIsAddedOnceOverRepeatedLogins) {
    FakeFtpServer firewallServer("{}");
    ASSERT_TRUE(firewallServer.ok());
    const FtpFirewallSettings firewall = Firewall(2, firewallServer.port());
    CFtpSession session;
    AimSession(session, 0, "u", "p");
    session.Target().host = "ftp.example.com";
    session.Target().port = 2121;
    session.SetFirewall(&firewall);
    ASSERT_TRUE(session.Login());
    ASSERT_TRUE(session.Login());
    session.Logout();
    const std::vector<std::string> once = {"USER fw", "PASS fwpw", "USER u@ftp.example.com:2121", "PASS p"};
    std::vector<std::string> expected = once;
    expected.push_back("QUIT");  // the second Login logs the first connection out
    expected.insert(expected.end(), once.begin(), once.end());
    expected.push_back("QUIT");
    EXPECT_EQ(firewallServer.Commands(), expected);
    EXPECT_EQ(session.GetTarget().host, "ftp.example.com");
}

TEST(FtpLogin, LocalNetworksBypassTheFirewall) {
    struct Case {
        const char* what;
        // Address and mask; the server listens on 127.0.0.1.
        FtpBypassEntry entry;
        bool direct;
    };
    const Case cases[] = {
        {"server inside 127.0.0.0/8", {{127, 0, 0, 0}, {255, 0, 0, 0}}, true},
        {"server inside 127.0.0.1/32", {{127, 0, 0, 1}, {255, 255, 255, 255}}, true},
        {"server outside 127.0.1.0/24", {{127, 0, 1, 0}, {255, 255, 255, 0}}, false},
        {"server outside 10.0.0.0/8", {{10, 0, 0, 0}, {255, 0, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFtpServer server("{}");
        FakeFtpServer firewallServer("{}");
        ASSERT_TRUE(server.ok() && firewallServer.ok());
        const FtpFirewallSettings firewall = Firewall(2, firewallServer.port());
        CFtpSession session;
        AimSession(session, server.port(), "u", "p");
        session.SetFirewall(&firewall);
        // A list with one entry.
        session.SetBypassList(&c.entry, 1);
        ASSERT_TRUE(session.Login());
        // The fake's port is not 21, so the firewall USER names the server with its port.
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        if (c.direct) {
            EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS p"}));
            EXPECT_TRUE(firewallServer.Commands().empty());
        } else {
            EXPECT_TRUE(server.Commands().empty());
            EXPECT_EQ(firewallServer.Commands(),
                      (std::vector<std::string>{"USER fw", "PASS fwpw", "USER u@" + hostPort, "PASS p"}));
        }
    }
}

TEST(FtpLogin, EmptyBypassListAlwaysUsesTheFirewall) {
    FakeFtpServer firewallServer("{}");
    ASSERT_TRUE(firewallServer.ok());
    const FtpFirewallSettings firewall = Firewall(5, firewallServer.port());
    CFtpSession session;
    AimSession(session, 21, "u", "p");
    session.Target().host = "127.0.0.1";
    session.SetFirewall(&firewall);
    ASSERT_TRUE(session.Login());
    EXPECT_EQ(firewallServer.Commands(), (std::vector<std::string>{"USER u@127.0.0.1", "PASS p"}));
}

}  // namespace
}  // namespace palomir::test
