// WebSiteRecord: one site definition, for sync sites and plain FTP sites alike (a plain FTP site,
// an "FtpSiteRecord", is a record whose sync-site flag 0x01 is clear).
//
// Stored as a 296-byte fixed part written byte for byte (unused bytes included, so they are
// kept exactly as loaded) followed by the ten texts. The stream layout is encoded and decoded
// only by EncodeSiteStream / DecodeSiteStream below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DataHome.h"
#include "platform/SystemTime.h"

class CExDes;

namespace palomir::sync {

inline constexpr size_t kWebSiteFixedSize = 296;

// Site flags.
inline constexpr uint32_t kSiteSync = 0x01;           // sync site (storage "WebSite")
inline constexpr uint32_t kSiteAnonymous = 0x04;      // log in with the anonymous-login options
inline constexpr uint32_t kSiteSavePassword = 0x08;   // remember the password
inline constexpr uint32_t kSiteUserMade = 0x30;       // set on every site the user creates
inline constexpr uint32_t kSitePassive = 0x40;        // passive data connections
inline constexpr uint32_t kSitePredefined = 0x80;     // one of the predefined sites
inline constexpr uint32_t kPredefinedSiteFlags = 0x8c;

inline constexpr uint16_t kDefaultFtpPort = 21;

// Standing choices of a sync.
enum LocalOnlyAction : uint16_t { kLocalOnlyUpload = 0, kLocalOnlyDelete = 1, kLocalOnlyIgnore = 2 };
enum RemoteOnlyAction : uint16_t { kRemoteOnlyDownload = 0, kRemoteOnlyDelete = 1, kRemoteOnlyIgnore = 2 };
enum ModifiedAction : uint16_t {
    kModifiedUpload = 0,
    kModifiedDownload = 1,
    kModifiedIgnore = 2,
    kModifiedDeleteRemote = 3,
    kModifiedDeleteBoth = 4,
};

struct WebSiteRecord {
    // ---- The fixed part, in stored order ----
    SYSTEMTIME lastSyncStart;   //   0
    SYSTEMTIME lastSyncEnd;     //  16: the last sync time; "N/A" while its year is 0
    SYSTEMTIME stamp3;          //  32
    SYSTEMTIME stamp4;          //  48
    SYSTEMTIME dbRefreshStart;  //  64
    SYSTEMTIME dbRefreshEnd;    //  80
    SYSTEMTIME created;         //  96
    SYSTEMTIME modified;        // 112
    SYSTEMTIME stamp9;          // 128
    SYSTEMTIME stamp10;         // 144
    uint16_t port = kDefaultFtpPort;  // 160
    uint16_t unused162 = 0;
    uint32_t syncSeconds = 0;   // 164: accumulated time spent synchronising
    uint32_t flags = kSiteUserMade;  // 168
    uint32_t folderCount = 0;   // 172: as seen by the last database refresh
    uint32_t fileCount = 0;     // 176
    uint32_t unused180 = 0;
    uint64_t fileBytes = 0;     // 184
    uint32_t syncedFiles = 0;   // 192: accumulated over the site's life
    uint32_t unused196 = 0;
    uint64_t syncedBytes = 0;   // 200
    uint32_t localOnlyCount = 0;  // 208
    uint32_t unused212 = 0;
    uint64_t localOnlyBytes = 0;  // 216
    uint32_t modifiedCount = 0;   // 224
    uint32_t unused228 = 0;
    uint64_t modifiedBytes = 0;   // 232
    uint32_t remoteOnlyCount = 0; // 240
    uint32_t unused244 = 0;
    uint64_t remoteOnlyBytes = 0; // 248
    uint32_t reserved256 = 0;
    uint32_t reserved260 = 0;
    uint16_t localOnlyAction = kLocalOnlyUpload;     // 264
    uint16_t remoteOnlyAction = kRemoteOnlyIgnore;   // 266
    uint16_t modifiedAction = kModifiedUpload;       // 268
    // 270 to 289: the ten text lengths, computed when the record is encoded.
    std::array<uint8_t, 6> unused290{};              // 290

    // ---- The texts (bytes, UTF-8 on Linux) ----
    std::string host;
    std::string name;
    std::string user;
    std::string password;  // clear text in memory; enciphered when stored
    std::string remoteRoot;
    std::string localRoot;  // ends with "/"
    std::string comment;
    std::string extra1;
    std::string extra2;
    std::string extra3;

    // ---- Run-time words, never stored ----
    uint32_t running = 0;      // a sync of the site is running
    uint16_t workerCount = 0;  // workers started by the running sync
    uint32_t taskCount = 0;    // tasks at the start of the running sync

    bool IsSyncSite() const { return (flags & kSiteSync) != 0; }
};

// "请输入本地目录名": a sync site without a local root folder.
inline constexpr const char* kNoLocalRootText = "请输入本地目录名";

// The site's local root as a folder path ending with "/", or empty when the site names no local
// folder. An empty root never becomes "/": that would put the whole file system under the site
// (scanned, uploaded, and by a delete choice deleted). Every user of the local root takes it
// from here and refuses the site when it is empty.
inline std::string LocalRootFolder(const WebSiteRecord& site) { return WithTrailingSlash(site.localRoot); }

// A new record: every time stamp from lastSyncStart to modified is now (local time), stamp9 and
// stamp10 zero, port 21, flags 0x30, counters 0, choices upload / ignore / upload, texts empty.
WebSiteRecord MakeSiteRecord();

// Copies the fixed part and the ten texts of `from` into `to`; `to` keeps its run-time words.
void CopySiteRecord(const WebSiteRecord& from, WebSiteRecord& to);

// The stored site stream: the fixed part with the ten text lengths, then each non-empty text
// with a zero byte in the order comment, host, localRoot, enciphered password, remoteRoot,
// name, user, extra1, extra2, extra3. The password is enciphered with `des`; the cipher text
// may hold zero bytes, its length is what is stored. Fails (nothing) when a text is longer
// than a 16-bit length can say.
std::optional<std::vector<uint8_t>> EncodeSiteStream(const WebSiteRecord& site, const CExDes& des);

// Only the fixed part, with the given ten lengths at offsets 270 to 289 (in stored order
// host, name, user, password, remoteRoot, localRoot, comment, extra1, extra2, extra3): for an
// update that leaves the stored texts alone.
std::array<uint8_t, kWebSiteFixedSize> EncodeSiteFixedPart(const WebSiteRecord& site,
                                                           const std::array<uint16_t, 10>& lengths);

// The ten text lengths of a stored fixed part (at least 296 bytes).
std::array<uint16_t, 10> StoredTextLengths(const uint8_t* fixedPart);

// Reads a site stream; the stored password is read by its stored length (never up to a zero
// byte) and deciphered with `des`. Nothing when the stream is shorter than its fixed part or
// than its stated texts.
std::optional<WebSiteRecord> DecodeSiteStream(const uint8_t* data, size_t size, const CExDes& des);

}  // namespace palomir::sync
