// The proxy records of the site database's storage "Option": "FtpProxy" (the FTP firewall),
// "HttpProxy" (the HTTP proxy) and "SocksProxy" (the SOCKS settings), all with one layout:
// a 28-byte fixed part (five 16-bit text lengths, 2 unused bytes, three 32-bit setting words,
// the 16-bit port, 2 unused bytes) followed by the five texts, each non-empty one with a zero
// byte. What a record's words and texts mean depends on the record (ProxySettings.h); fields
// without a meaning are kept as loaded. Proxy passwords are stored as clear text: other readers
// of the file depend on it; the data folder (0700) and files (0600) keep other users out.
// The layout is encoded and decoded only here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palomir::sitedb {

inline constexpr size_t kProxyFixedSize = 28;

inline constexpr const char* kFtpProxyStream = "FtpProxy";
inline constexpr const char* kHttpProxyStream = "HttpProxy";
// The SOCKS settings live in a third record of the same layout beside the other two; a site
// database made before it existed simply has none, and the defaults apply.
inline constexpr const char* kSocksProxyStream = "SocksProxy";

struct ProxyRecord {
    std::array<std::string, 5> texts;  // texts 1 to 5
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t word3 = 0;
    uint16_t port = 0;
    uint16_t unused10 = 0;
    uint16_t unused26 = 0;
};

// Fails when a text is longer than a 16-bit length can say.
std::optional<std::vector<uint8_t>> EncodeProxyStream(const ProxyRecord& record);
// Nothing when the stream is shorter than the fixed part or than the stated texts.
std::optional<ProxyRecord> DecodeProxyStream(const uint8_t* data, size_t size);

}  // namespace palomir::sitedb
