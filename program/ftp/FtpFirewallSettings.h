// The FTP firewall settings of the options: how the FTP engine reaches a server through one of
// nine kinds of FTP firewall (or directly). A plain value: the options keep one and hand a
// pointer to every FTP session they configure.
#pragma once

#include <cstdint>
#include <string>

namespace palomir {

struct FtpFirewallSettings {
    // The firewall kinds, as the options page offers them (in this order).
    enum Kind : uint32_t {
        kNone = 0,                   // "None": connect to the server itself
        kSiteHostName = 1,           // "站点主机名": firewall login, then SITE host
        kUserAfterLogon = 2,         // "登陆后输入用户": firewall login, then USER user@host
        kProxyOpen = 3,              // "代理直通": OPEN host
        kTransparent = 4,            // "透明传输": firewall login, then USER user
        kUserAtHost = 5,             // "无需用户登陆(RemoteUser@RemoteHost)"
        kFireUserAtHost = 6,         // "用户FireUser@RemoteHost"
        kUserAtHostFireUser = 7,     // "用户 RemoteUser@RemoteHost  FireUser"
        kUserAtFireUserAtHost = 8,   // "用户 RemoteUser@FireUser@RemoteHost"
    };
    static constexpr uint32_t kMaxKind = 8;
    static constexpr uint16_t kDefaultPort = 21;

    // Firewall kind, 0 to 8 (stored as setting word 2 of the firewall record).
    uint32_t kind = kNone;
    // Reach servers on the local networks directly, without the firewall ("对于本地地址直接连接";
    // bit 0x01 of setting word 3). The caller then gives the session the local networks as its
    // bypass list.
    bool directForLocalAddresses = false;
    // Firewall port, 1 to 65535.
    uint16_t port = kDefaultPort;
    std::string host;      // firewall host, at most 1000 characters
    std::string user;      // firewall user, at most 100 characters
    std::string password;  // firewall password, at most 100 characters
    std::string account;   // account for ACCT (every kind), at most 100 characters
};

// The label of a firewall kind as the options page shows it; null for a kind above 8.
inline const char* FtpFirewallKindLabel(uint32_t kind) {
    static const char* const labels[] = {
        "None",
        "站点主机名",
        "登陆后输入用户",
        "代理直通",
        "透明传输",
        "无需用户登陆(RemoteUser@RemoteHost)",
        "用户FireUser@RemoteHost",
        "用户 RemoteUser@RemoteHost  FireUser",
        "用户 RemoteUser@FireUser@RemoteHost",
    };
    return kind <= FtpFirewallSettings::kMaxKind ? labels[kind] : nullptr;
}

}  // namespace palomir
