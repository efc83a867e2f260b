// The program-wide options: 24 text slots and a 256-byte block of numbers, stored together in
// the stream "SysOption" of the site database's storage "Option": first the block (with the
// text lengths at offset 206 + 2 * slot, recomputed before every save), then each non-empty
// slot with a zero byte, in slot order. Bytes of the block without a named field are kept as
// loaded. The stream layout is encoded and decoded only by EncodeOptionsStream /
// DecodeOptionsStream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemTime.h"

namespace palomir::sitedb {

inline constexpr size_t kOptionBlockSize = 256;
inline constexpr size_t kOptionSlotCount = 24;

// Text slots.
inline constexpr size_t kSlotDownloadFolder = 0;   // default local folder of new FTP sites and downloads
inline constexpr size_t kSlotRemoteRoot = 1;       // default remote root of new sync sites
inline constexpr size_t kSlotAnonymousUser = 2;
inline constexpr size_t kSlotAnonymousPassword = 3;
inline constexpr size_t kSlotTextExtensions = 6;   // upper case, each followed by "\n"
inline constexpr size_t kSlotKeepAliveCommands = 12;

// Offsets of the number block.
inline constexpr size_t kOptStamps = 0;            // four SYSTEMTIMEs at 0, 16, 32, 48
inline constexpr size_t kOptKeepAliveInterval = 96;   // 32-bit, seconds
inline constexpr size_t kOptGeneralFlags = 116;       // 32-bit
inline constexpr size_t kOptPromptFlags = 120;        // 32-bit
inline constexpr size_t kOptSetting126 = 126;         // 16-bit
inline constexpr size_t kOptSetting144 = 144;         // 32-bit
inline constexpr size_t kOptSetting148 = 148;         // 32-bit
inline constexpr size_t kOptMaxConnectAttempts = 152; // 32-bit; 0 = no limit
inline constexpr size_t kOptErrorRetries = 156;       // 32-bit
inline constexpr size_t kOptMaxQueues = 160;          // 32-bit, 1 to 10
inline constexpr size_t kOptMaxSyncQueues = 164;      // 32-bit, 1 to 10
inline constexpr size_t kOptConnectTimeout = 168;     // 32-bit, milliseconds
inline constexpr size_t kOptReceiveTimeout = 172;     // 32-bit, milliseconds
inline constexpr size_t kOptSendTimeout = 176;        // 32-bit, milliseconds
inline constexpr size_t kOptSetting180 = 180;         // 32-bit
inline constexpr size_t kOptSyncTransferMode = 200;   // 8-bit
inline constexpr size_t kOptFtpTransferMode = 201;    // 8-bit
inline constexpr size_t kOptThreadsPerFile = 202;     // 16-bit, 1 to 10
inline constexpr size_t kOptSlotLengths = 206;        // 24 x 16-bit

// General flags (offset 116).
inline constexpr uint32_t kCheckNews = 0x01;        // "自动检查版本更新消息"
inline constexpr uint32_t kKeepAlive = 0x02;        // "使用自动在线通知(SKA)"
inline constexpr uint32_t kRefreshOnSync = 0x04;    // "在同步站点时刷新数据库"

// Prompt flags (offset 120).
inline constexpr uint32_t kPromptLoginInfo = 0x01;       // "FTP登陆信息"
inline constexpr uint32_t kPromptConnectFailed = 0x02;   // "无法连接至FTP服务器"
inline constexpr uint32_t kConfirmRemoteDelete = 0x04;   // "从FTP服务器上删除文件前确认"
inline constexpr uint32_t kConfirmQueueDelete = 0x08;    // "删除队列前确认"
inline constexpr uint32_t kConfirmOverwrite = 0x10;      // "下载时覆盖确认"
inline constexpr uint32_t kShowFileInfo = 0x20;          // "通过IE下载文件前显示文件信息"
inline constexpr uint32_t kConfirmSync = 0x40;           // "同步站点前确认"

// Transfer modes (offsets 200 and 201).
inline constexpr uint8_t kTransferAscii = 0;
inline constexpr uint8_t kTransferBinary = 1;
inline constexpr uint8_t kTransferDetect = 2;

inline constexpr const char* kDefaultTextExtensions =
    "ASP\nBAT\nC\nCFM\nCGI\nCPP\nCSS\nDEF\nDHTML\nH\nHTM\nHTML\nMAK\nPHP\nPHP3\nPL\nSHTML\nSQL\nTXT\n";
inline constexpr const char* kDefaultKeepAliveCommands = "NOOP\nTYPE A\npwd\nTYPE I\n";

struct SystemOptions {
    std::array<uint8_t, kOptionBlockSize> block{};
    std::array<std::string, kOptionSlotCount> slots;

    uint8_t Byte(size_t offset) const { return block.at(offset); }
    uint16_t Word(size_t offset) const;
    uint32_t DWord(size_t offset) const;
    void SetByte(size_t offset, uint8_t value) { block.at(offset) = value; }
    void SetWord(size_t offset, uint16_t value);
    void SetDWord(size_t offset, uint32_t value);
    bool Flag(size_t offset, uint32_t bit) const { return (DWord(offset) & bit) != 0; }
    void SetFlag(size_t offset, uint32_t bit, bool on);

    const std::string& DownloadFolder() const { return slots[kSlotDownloadFolder]; }
    const std::string& DefaultRemoteRoot() const { return slots[kSlotRemoteRoot]; }
    const std::string& AnonymousUser() const { return slots[kSlotAnonymousUser]; }
    const std::string& AnonymousPassword() const { return slots[kSlotAnonymousPassword]; }
    const std::string& TextExtensions() const { return slots[kSlotTextExtensions]; }
};

// The default download folder on Linux: "$HOME/My Download/" (the Windows default
// "C:\My Download" names no folder here).
std::string DefaultDownloadFolder();

// Every default: the four stamps now, keep-alive every 30 s, general flags 7, prompt flags 125,
// 8 at 126, 56 at 144 and 148, 3 connection attempts, 3 retries, 5 queues, 5 sync queues,
// 30000 ms time-outs, 66 at 180, detect mode for both transfer kinds, 1 thread per file, and
// the text slots 0, 1, 2, 3, 6 and 12.
SystemOptions MakeDefaultOptions();

// The "SysOption" stream. Fails when a slot is longer than a 16-bit length can say.
std::optional<std::vector<uint8_t>> EncodeOptionsStream(const SystemOptions& options);
// Nothing when the stream is shorter than the block or than the stated texts.
std::optional<SystemOptions> DecodeOptionsStream(const uint8_t* data, size_t size);

// Whether a file is sent in ASCII (text) mode: by the sync mode (byte 200) for sync transfers,
// the FTP mode (byte 201) otherwise; mode 0 ASCII, 1 binary, 2 detect: ASCII exactly when the
// text after the last "." of the name, in upper case, is a whole entry of the extension list.
bool IsTextTransfer(const SystemOptions& options, std::string_view fileName, bool forSync);

// The extension list as its entries, and a list made of entries (upper-cased, each followed by
// a line feed; empty entries dropped).
std::vector<std::string> TextExtensionEntries(const std::string& list);
std::string TextExtensionList(const std::vector<std::string>& entries);

}  // namespace palomir::sitedb
