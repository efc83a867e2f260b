/*
 * Translates between the raw proxy records and the settings structs the rest of the program uses.
 * Each read and store function touches only the words, bits and texts that its record gives a
 * meaning to. The store functions change the record passed in, so storing into the loaded record
 * keeps every other field as it was. DownloadProxyOf then combines the HTTP and SOCKS settings
 * into the single proxy that a download uses.
 */
#include "sitedb/ProxySettings.h"

namespace palomir::sitedb {

namespace {

// These are zero-based indices into ProxyRecord::texts: text 2 is index 1, and kText5 = 4 is the
// last of the five. Text 1 at index 0 is never read or written here.
constexpr size_t kText2 = 1, kText3 = 2, kText4 = 3, kText5 = 4;

// Every record keeps its port, and its host, user and password in texts 2, 3 and 4.
template <class Settings>
void ReadEndpoint(const ProxyRecord& r, Settings& s) {
    s.port = r.port;
    s.host = r.texts[kText2];
    s.user = r.texts[kText3];
    s.password = r.texts[kText4];
}

// The mirror of ReadEndpoint: port, host, user and password are written back to the same places
// they are read from.
template <class Settings>
void WriteEndpoint(const Settings& s, ProxyRecord& r) {
    r.port = s.port;
    r.texts[kText2] = s.host;
    r.texts[kText3] = s.user;
    r.texts[kText4] = s.password;
}

}  // namespace

const char* SocksKindLabel(uint32_t kind) {
    static const char* const labels[] = {"直接连接", "Sock4", "Sock5"};
    // The kind is unsigned, so one comparison rejects anything outside 0 to 2. For example, kind 3
    // returns null instead of reading past the three labels.
    return kind <= SocksSettings::kMaxKind ? labels[kind] : nullptr;
}

ProxyRecord MakeFtpProxyRecord() {
    ProxyRecord record;
    record.port = FtpFirewallSettings::kDefaultPort;
    return record;
}

ProxyRecord MakeHttpProxyRecord() {
    ProxyRecord record;
    record.port = HttpProxySettings::kDefaultPort;
    return record;
}

ProxyRecord MakeSocksProxyRecord() {
    ProxyRecord record;
    record.port = SocksSettings::kDefaultPort;
    return record;
}

FtpFirewallSettings FtpFirewallFromRecord(const ProxyRecord& r) {
    FtpFirewallSettings s;
    s.kind = r.word2;
    // Only bit 0x01 of word 3 is read, so any other bits set in that word survive a read-store
    // round trip.
    s.directForLocalAddresses = (r.word3 & kFtpProxyDirectForLocal) != 0;
    ReadEndpoint(r, s);
    s.account = r.texts[kText5];
    return s;
}

void StoreFtpFirewall(const FtpFirewallSettings& s, ProxyRecord& r) {
    r.word2 = s.kind;
    // Sets or clears only bit 0x01. For example, word 3 = 0x06 with the switch on becomes 0x07,
    // and with it off stays 0x06.
    r.word3 = s.directForLocalAddresses ? (r.word3 | kFtpProxyDirectForLocal) : (r.word3 & ~kFtpProxyDirectForLocal);
    WriteEndpoint(s, r);
    r.texts[kText5] = s.account;
}

HttpProxySettings HttpProxyFromRecord(const ProxyRecord& r) {
    HttpProxySettings s;
    s.use = r.word1 != 0;
    s.auth = (r.word3 & kHttpProxyAuth) != 0;
    ReadEndpoint(r, s);
    return s;
}

void StoreHttpProxy(const HttpProxySettings& s, ProxyRecord& r) {
    // Any nonzero word 1 reads as used, but storing always writes exactly 1 or 0.
    r.word1 = s.use ? 1 : 0;
    // The authentication bit is set only while the proxy is used.
    r.word3 = (s.use && s.auth) ? (r.word3 | kHttpProxyAuth) : (r.word3 & ~kHttpProxyAuth);
    WriteEndpoint(s, r);
}

SocksSettings SocksFromRecord(const ProxyRecord& r) {
    SocksSettings s;
    // The kind is copied without a range check. A stored value above kMaxKind survives:
    // SocksKindLabel returns null for it, and DownloadProxyOf treats it as having no SOCKS proxy.
    s.kind = r.word1;
    ReadEndpoint(r, s);
    return s;
}

void StoreSocks(const SocksSettings& s, ProxyRecord& r) {
    r.word1 = s.kind;
    WriteEndpoint(s, r);
}

DownloadProxy DownloadProxyOf(const HttpProxySettings& http, const SocksSettings& socks) {
    DownloadProxy proxy;
    if (http.use) {
        // A used HTTP proxy wins, and the SOCKS settings are not looked at. The user and password
        // are copied only when authentication is on.
        proxy.kind = 1;
        proxy.host = http.host;
        proxy.port = http.port;
        proxy.auth = http.auth;
        if (http.auth) {
            proxy.user = http.user;
            proxy.password = http.password;
        }
        return proxy;
    }
    // Direct, or any kind other than 1 or 2, leaves the default result: kind 0 with no host.
    if (socks.kind == SocksSettings::kSocks4 || socks.kind == SocksSettings::kSocks5) {
        proxy.kind = socks.kind == SocksSettings::kSocks4 ? 4 : 5;
        proxy.host = socks.host;
        proxy.port = socks.port;
        // SOCKS has no separate authentication switch, so a non-empty user turns it on. With an
        // empty user and a set password, auth is false, yet the password is still copied.
        proxy.auth = !socks.user.empty();
        proxy.user = socks.user;
        proxy.password = socks.password;
    }
    return proxy;
}

}  // namespace palomir::sitedb
