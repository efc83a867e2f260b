// The meaning of the three proxy records (ProxyRecord.h) as plain settings.
//
//   "FtpProxy":   word 2 firewall kind (0 to 8); word 3 bit 0x01 connect directly to local
//                 addresses; port (default 21); text 2 host, 3 user, 4 password, 5 account.
//   "HttpProxy":  word 1 use the proxy (1 or 0); word 3 bit 0x02 the proxy needs
//                 authentication (set only while the proxy is used); port (default 80);
//                 text 2 host, 3 user, 4 password.
//   "SocksProxy": word 1 kind (0 "直接连接", 1 "Sock4", 2 "Sock5"); port (default 1080);
//                 text 2 host, 3 user, 4 password.
// Reading a record into settings and writing settings back change only these fields; every
// other word and text of the record stays as it was.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/FtpFirewallSettings.h"
#include "sitedb/ProxyRecord.h"

namespace palomir::sitedb {

inline constexpr uint32_t kFtpProxyDirectForLocal = 0x01;  // word 3 of "FtpProxy"
inline constexpr uint32_t kHttpProxyAuth = 0x02;           // word 3 of "HttpProxy"

struct HttpProxySettings {
    static constexpr uint16_t kDefaultPort = 80;
    bool use = false;   // "使用代理服务"
    bool auth = false;  // "认证"
    uint16_t port = kDefaultPort;
    std::string host;      // at most 1000 characters
    std::string user;      // at most 100
    std::string password;  // at most 100
};

struct SocksSettings {
    enum Kind : uint32_t { kDirect = 0, kSocks4 = 1, kSocks5 = 2 };
    static constexpr uint32_t kMaxKind = 2;
    static constexpr uint16_t kDefaultPort = 1080;
    uint32_t kind = kDirect;
    uint16_t port = kDefaultPort;
    std::string host;      // at most 1000 characters
    std::string user;      // at most 100
    std::string password;  // at most 100
};

// "直接连接", "Sock4", "Sock5"; null above 2.
const char* SocksKindLabel(uint32_t kind);

// New records with their defaults (ports 21, 80, 1080; everything else 0 or empty).
ProxyRecord MakeFtpProxyRecord();
ProxyRecord MakeHttpProxyRecord();
ProxyRecord MakeSocksProxyRecord();

FtpFirewallSettings FtpFirewallFromRecord(const ProxyRecord& record);
void StoreFtpFirewall(const FtpFirewallSettings& settings, ProxyRecord& record);
HttpProxySettings HttpProxyFromRecord(const ProxyRecord& record);
void StoreHttpProxy(const HttpProxySettings& settings, ProxyRecord& record);
SocksSettings SocksFromRecord(const ProxyRecord& record);
void StoreSocks(const SocksSettings& settings, ProxyRecord& record);

// The proxy an HTTP download goes through, in the downloader's kinds: 0 none, 1 HTTP proxy,
// 4 SOCKS 4a (SOCKS 4 when the host resolves locally), 5 SOCKS 5. The HTTP proxy, when used,
// comes first; else the SOCKS settings. SOCKS authentication is on when a user is set.
struct DownloadProxy {
    int32_t kind = 0;
    std::string host;
    uint16_t port = 0;
    bool auth = false;
    std::string user;
    std::string password;
};
DownloadProxy DownloadProxyOf(const HttpProxySettings& http, const SocksSettings& socks);

}  // namespace palomir::sitedb
