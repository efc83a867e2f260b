// The proxy record layout and what the firewall, HTTP proxy and SOCKS settings keep in it.
#include <gtest/gtest.h>

#include "platform/LittleEndian.h"
#include "sitedb/ProxySettings.h"

namespace palomir::test {
namespace {

using namespace sitedb;

// The header is 28 bytes: five 16-bit text lengths, a 16-bit field, three 32-bit words, the port
// and another 16-bit field. Each non-empty text follows with a NUL byte. Empty texts take no
// bytes.
TEST(ProxyRecord, Layout) {
    ProxyRecord record;
    record.texts = {"one", "", "host.example", "", "acct"};
    record.word1 = 0x01020304;
    record.word2 = 7;
    record.word3 = 0x80000003;
    record.port = 2121;
    record.unused10 = 0xAAAA;
    record.unused26 = 0xBBBB;
    const auto bytes = EncodeProxyStream(record);
    ASSERT_TRUE(bytes);
    const uint8_t* p = bytes->data();
    // The size is 28 + 4 ("one" plus NUL) + 13 ("host.example" plus NUL) + 5 ("acct" plus NUL) =
    // 50 bytes.
    EXPECT_EQ(bytes->size(), 28u + 4 + 13 + 5);
    const uint16_t lengths[] = {3, 0, 12, 0, 4};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(LoadLE16(p + 2 * i), lengths[i]);
    EXPECT_EQ(LoadLE16(p + 10), 0xAAAA);
    EXPECT_EQ(LoadLE32(p + 12), 0x01020304u);
    EXPECT_EQ(LoadLE32(p + 16), 7u);
    EXPECT_EQ(LoadLE32(p + 20), 0x80000003u);
    EXPECT_EQ(LoadLE16(p + 24), 2121);
    EXPECT_EQ(LoadLE16(p + 26), 0xBBBB);
    EXPECT_EQ(std::string(bytes->begin() + 28, bytes->end()), std::string("one\0host.example\0acct\0", 22));
    const auto back = DecodeProxyStream(bytes->data(), bytes->size());
    ASSERT_TRUE(back);
    EXPECT_EQ(EncodeProxyStream(*back), bytes);
    // 27 bytes is short of the header. 35 bytes stops inside "host.example", so the stated lengths
    // overrun the stream.
    EXPECT_FALSE(DecodeProxyStream(bytes->data(), 27));
    EXPECT_FALSE(DecodeProxyStream(bytes->data(), 35));
    // The default HTTP record has only empty texts, so it encodes to the bare 28-byte header.
    EXPECT_EQ(EncodeProxyStream(MakeHttpProxyRecord())->size(), 28u);
    EXPECT_EQ(MakeFtpProxyRecord().port, 21);
    EXPECT_EQ(MakeHttpProxyRecord().port, 80);
    EXPECT_EQ(MakeSocksProxyRecord().port, 1080);
}

// Each Store call must leave texts[0] and the words outside its own settings untouched.
TEST(ProxyRecord, SettingsTouchOnlyTheirFields) {
    ProxyRecord record;
    record.texts[0] = "text one carries no meaning";
    record.word1 = 0x99;
    record.word3 = 0xF0;

    FtpFirewallSettings firewall;
    firewall.kind = 6;
    firewall.directForLocalAddresses = true;
    firewall.port = 1021;
    firewall.host = "fw";
    firewall.user = "fu";
    firewall.password = "fp";
    firewall.account = "fa";
    ProxyRecord ftp = record;
    // The firewall kind goes into word2 and its host into texts[1]. directForLocalAddresses sets
    // bit 0 of word3, turning 0xF0 into 0xF1, and clearing it restores 0xF0.
    StoreFtpFirewall(firewall, ftp);
    EXPECT_EQ(ftp.word2, 6u);
    EXPECT_EQ(ftp.word3, 0xF1u);
    EXPECT_EQ(ftp.word1, 0x99u);
    EXPECT_EQ(ftp.texts[0], record.texts[0]);
    EXPECT_EQ(ftp.texts[1], "fw");
    EXPECT_EQ(ftp.texts[4], "fa");
    const FtpFirewallSettings readBack = FtpFirewallFromRecord(ftp);
    EXPECT_EQ(readBack.kind, 6u);
    EXPECT_TRUE(readBack.directForLocalAddresses);
    EXPECT_EQ(readBack.port, 1021);
    EXPECT_EQ(readBack.password, "fp");
    firewall.directForLocalAddresses = false;
    StoreFtpFirewall(firewall, ftp);
    EXPECT_EQ(ftp.word3, 0xF0u);

    HttpProxySettings http;
    http.use = false;
    http.auth = true;
    http.host = "proxy";
    ProxyRecord httpRecord = record;
    // With use off, word1 is 0 and the auth bit stays clear even though auth is requested. With
    // use on, word1 becomes 1 and the auth bit turns 0xF0 into 0xF2.
    StoreHttpProxy(http, httpRecord);
    EXPECT_EQ(httpRecord.word1, 0u);
    EXPECT_EQ(httpRecord.word3 & kHttpProxyAuth, 0u) << "authentication is set only while the proxy is used";
    http.use = true;
    StoreHttpProxy(http, httpRecord);
    EXPECT_EQ(httpRecord.word1, 1u);
    EXPECT_EQ(httpRecord.word3, 0xF2u);
    EXPECT_TRUE(HttpProxyFromRecord(httpRecord).auth);

    SocksSettings socks;
    socks.kind = SocksSettings::kSocks5;
    socks.port = 1081;
    socks.host = "socks";
    socks.user = "su";
    socks.password = "sp";
    ProxyRecord socksRecord = record;
    // The SOCKS kind goes into word1, here 2 for SOCKS5, and word3 is left unchanged.
    // SocksKindLabel returns null for a kind without a label.
    StoreSocks(socks, socksRecord);
    EXPECT_EQ(socksRecord.word1, 2u);
    EXPECT_EQ(socksRecord.word3, 0xF0u);
    const SocksSettings socksBack = SocksFromRecord(socksRecord);
    EXPECT_EQ(socksBack.host, "socks");
    EXPECT_EQ(socksBack.password, "sp");
    EXPECT_STREQ(SocksKindLabel(1), "Sock4");
    EXPECT_EQ(SocksKindLabel(3), nullptr);
}

// An HTTP proxy in use wins and yields kind 1, without auth even when a SOCKS user is set.
// Otherwise a SOCKS4 setting yields 4 and a SOCKS5 setting yields 5, with auth only when the SOCKS
// user is non-empty.
TEST(ProxyRecord, DownloadProxyChoice) {
    struct Case {
        bool httpUse;
        uint32_t socksKind;
        std::string socksUser;
        int32_t kind;
        bool auth;
    };
    const Case cases[] = {
        {false, SocksSettings::kDirect, "", 0, false},
        {true, SocksSettings::kSocks5, "u", 1, false},
        {false, SocksSettings::kSocks4, "", 4, false},
        {false, SocksSettings::kSocks5, "", 5, false},
        {false, SocksSettings::kSocks5, "u", 5, true},
    };
    for (const Case& c : cases) {
        HttpProxySettings http;
        http.use = c.httpUse;
        http.host = "h";
        SocksSettings socks;
        socks.kind = c.socksKind;
        socks.host = "s";
        socks.user = c.socksUser;
        const DownloadProxy proxy = DownloadProxyOf(http, socks);
        EXPECT_EQ(proxy.kind, c.kind);
        EXPECT_EQ(proxy.auth, c.auth);
        if (c.kind == 1) EXPECT_EQ(proxy.host, "h");
        if (c.kind >= 4) EXPECT_EQ(proxy.host, "s");
    }
}

}  // namespace
}  // namespace palomir::test
