/*
 * Builds, stores and queries the program-wide options. The fixed-size number block is read and
 * written through bounds-checked little-endian accessors. MakeDefaultOptions fills the defaults,
 * EncodeOptionsStream and DecodeOptionsStream convert the options to and from the "SysOption"
 * stream, writing the slot lengths into the block on the way out and reading them from it on the
 * way in. IsTextTransfer chooses ASCII or binary mode from a transfer-mode byte and the extension
 * list, which TextExtensionEntries and TextExtensionList convert for editing.
 */
#include "sitedb/SystemOptions.h"

#include <cstdlib>

#include "platform/LittleEndian.h"

namespace palomir::sitedb {

namespace {

// Only ASCII letters change, so UTF-8 bytes in an extension are left as they are.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

}  // namespace

uint16_t SystemOptions::Word(size_t offset) const {
    // at() on the last byte of the field throws std::out_of_range when the field would run past
    // the 256-byte block, before any byte is read.
    return LoadLE16(&block.at(offset + 1) - 1);
}

uint32_t SystemOptions::DWord(size_t offset) const {
    return LoadLE32(&block.at(offset + 3) - 3);
}

void SystemOptions::SetWord(size_t offset, uint16_t value) {
    StoreLE16(&block.at(offset + 1) - 1, value);
}

void SystemOptions::SetDWord(size_t offset, uint32_t value) {
    StoreLE32(&block.at(offset + 3) - 3, value);
}

void SystemOptions::SetFlag(size_t offset, uint32_t bit, bool on) {
    const uint32_t value = DWord(offset);
    SetDWord(offset, on ? (value | bit) : (value & ~bit));
}

std::string DefaultDownloadFolder() {
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : "/tmp";
    // With HOME unset or empty this gives "/tmp/My Download/"; a HOME of "/home/u/" is not given a
    // second slash.
    if (folder.back() != '/') folder += '/';
    return folder + "My Download/";
}

SystemOptions MakeDefaultOptions() {
    SystemOptions o;
    const SYSTEMTIME now = LocalNow();
    // The four time stamps take 16 bytes each, at offsets 0, 16, 32 and 48.
    for (size_t i = 0; i < 4; ++i) StoreSystemTime(o.block.data() + kOptStamps + 16 * i, now);
    o.SetDWord(kOptKeepAliveInterval, 30);
    o.SetDWord(kOptGeneralFlags, kCheckNews | kKeepAlive | kRefreshOnSync);
    // These flags are 0x01, 0x04, 0x08, 0x10, 0x20 and 0x40, which together make 125;
    // kPromptConnectFailed (0x02) stays off.
    o.SetDWord(kOptPromptFlags, kPromptLoginInfo | kConfirmRemoteDelete | kConfirmQueueDelete |
                                    kConfirmOverwrite | kShowFileInfo | kConfirmSync);
    o.SetWord(kOptSetting126, 8);
    o.SetDWord(kOptSetting144, 56);
    o.SetDWord(kOptSetting148, 56);
    o.SetDWord(kOptMaxConnectAttempts, 3);
    o.SetDWord(kOptErrorRetries, 3);
    o.SetDWord(kOptMaxQueues, 5);
    o.SetDWord(kOptMaxSyncQueues, 5);
    o.SetDWord(kOptConnectTimeout, 30000);
    o.SetDWord(kOptReceiveTimeout, 30000);
    o.SetDWord(kOptSendTimeout, 30000);
    o.SetDWord(kOptSetting180, 66);
    o.SetByte(kOptSyncTransferMode, kTransferDetect);
    o.SetByte(kOptFtpTransferMode, kTransferDetect);
    o.SetWord(kOptThreadsPerFile, 1);
    o.slots[kSlotDownloadFolder] = DefaultDownloadFolder();
    o.slots[kSlotRemoteRoot] = "/public_html";
    o.slots[kSlotAnonymousUser] = "anonymous";
    o.slots[kSlotAnonymousPassword] = "razir@";
    o.slots[kSlotTextExtensions] = kDefaultTextExtensions;
    o.slots[kSlotKeepAliveCommands] = kDefaultKeepAliveCommands;
    return o;
}

std::optional<std::vector<uint8_t>> EncodeOptionsStream(const SystemOptions& options) {
    std::vector<uint8_t> out(options.block.begin(), options.block.end());
    for (size_t i = 0; i < kOptionSlotCount; ++i) {
        if (options.slots[i].size() > 0xFFFF) return std::nullopt;
        // The lengths are written only into the output copy, so the lengths held in
        // `options.block` are never trusted and a stale value cannot reach the stream.
        StoreLE16(out.data() + kOptSlotLengths + 2 * i, uint16_t(options.slots[i].size()));
    }
    for (const std::string& slot : options.slots) AppendRecordText(out, slot);
    return out;
}

std::optional<SystemOptions> DecodeOptionsStream(const uint8_t* data, size_t size) {
    if (size < kOptionBlockSize) return std::nullopt;
    SystemOptions o;
    std::copy(data, data + kOptionBlockSize, o.block.begin());
    size_t pos = kOptionBlockSize;
    for (size_t i = 0; i < kOptionSlotCount; ++i) {
        // The lengths come from the block just copied, at offset 206 + 2 * slot, so the texts
        // follow the block in slot order.
        const uint16_t length = LoadLE16(data + kOptSlotLengths + 2 * i);
        if (!ReadRecordText(data, size, pos, length, o.slots[i])) return std::nullopt;
    }
    return o;
}

bool IsTextTransfer(const SystemOptions& options, std::string_view fileName, bool forSync) {
    const uint8_t mode = options.Byte(forSync ? kOptSyncTransferMode : kOptFtpTransferMode);
    if (mode == kTransferAscii) return true;
    if (mode == kTransferBinary) return false;
    const size_t dot = fileName.rfind('.');
    // A name without a "." is sent in binary; a name ending in "." has an empty extension.
    if (dot == std::string_view::npos) return false;
    const std::string extension = UpperCase(fileName.substr(dot + 1));
    const std::string& list = options.TextExtensions();
    // An entry starts at the beginning of the list or after a line feed and ends at a line feed.
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find('\n', start);
        // Only entries ending in a line feed are compared, so a last entry without one is not
        // matched; with the list "PHP\nTXT\n", "index.php" becomes "PHP" and matches the first
        // entry.
        if (end == std::string::npos) break;
        if (list.compare(start, end - start, extension) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> TextExtensionEntries(const std::string& list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        // Unlike IsTextTransfer, a last entry without a line feed is kept here, and the empty
        // pieces that doubled line feeds leave are skipped.
        if (end == std::string::npos) end = list.size();
        if (end > start) entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string TextExtensionList(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& entry : entries) {
        // For example {"php", "", "txt"} gives "PHP\nTXT\n", the format IsTextTransfer reads.
        if (entry.empty()) continue;
        list += UpperCase(entry);
        list += '\n';
    }
    return list;
}

}  // namespace palomir::sitedb
