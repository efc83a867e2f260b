/*
 * Converts site records to and from their stored byte stream, and builds new or copied records.
 * The fixed part is written field by field at fixed little-endian offsets, with the ten stamps and
 * the ten texts reached through pointer arrays so that encoding and decoding walk them in one
 * shared order. The text lengths sit in the fixed part in TextIndex order while the texts follow
 * in kStreamOrder, so both sides look lengths up by TextIndex. The password never reaches the
 * stream in clear: encoding enciphers it into a separate string that takes the password's slot,
 * and decoding reads the cipher into that slot and deciphers it into the record.
 */
#include "sync/WebSiteRecord.h"

#include <cstring>

#include "platform/LittleEndian.h"
#include "tavrin/ExDes.h"

namespace palomir::sync {

namespace {

// Offsets of the fixed part.
constexpr size_t kOffStamps = 0;  // ten SYSTEMTIMEs
// The port follows the ten 16-byte stamps, 10 × 16 = 160 bytes.
constexpr size_t kOffPort = 160;
constexpr size_t kOffUnused162 = 162;
constexpr size_t kOffSyncSeconds = 164;
constexpr size_t kOffFlags = 168;
constexpr size_t kOffFolderCount = 172;
constexpr size_t kOffFileCount = 176;
constexpr size_t kOffUnused180 = 180;
constexpr size_t kOffFileBytes = 184;
constexpr size_t kOffSyncedFiles = 192;
constexpr size_t kOffUnused196 = 196;
constexpr size_t kOffSyncedBytes = 200;
constexpr size_t kOffLocalOnlyCount = 208;
constexpr size_t kOffUnused212 = 212;
constexpr size_t kOffLocalOnlyBytes = 216;
constexpr size_t kOffModifiedCount = 224;
constexpr size_t kOffUnused228 = 228;
constexpr size_t kOffModifiedBytes = 232;
constexpr size_t kOffRemoteOnlyCount = 240;
constexpr size_t kOffUnused244 = 244;
constexpr size_t kOffRemoteOnlyBytes = 248;
constexpr size_t kOffReserved256 = 256;
constexpr size_t kOffReserved260 = 260;
constexpr size_t kOffLocalOnlyAction = 264;
constexpr size_t kOffRemoteOnlyAction = 266;
constexpr size_t kOffModifiedAction = 268;
// Ten 16-bit lengths fill 270 to 289; unused290 holds the last 6 bytes, ending the fixed part at
// 296.
constexpr size_t kOffLengths = 270;
constexpr size_t kOffUnused290 = 290;

// Index of each text in the length fields (stored order of the lengths).
enum TextIndex { kHost, kName, kUser, kPassword, kRemoteRoot, kLocalRoot, kComment, kExtra1, kExtra2, kExtra3 };
// The order in which the texts follow the fixed part.
constexpr TextIndex kStreamOrder[10] = {kComment, kHost,   kLocalRoot, kPassword, kRemoteRoot,
                                        kName,    kUser,   kExtra1,    kExtra2,   kExtra3};

// Position i in this array is the stamp stored at offset 16 × i, so it must keep the stored order.
std::array<const SYSTEMTIME*, 10> StampsOf(const WebSiteRecord& s) {
    return {&s.lastSyncStart, &s.lastSyncEnd, &s.stamp3,  &s.stamp4,   &s.dbRefreshStart,
            &s.dbRefreshEnd,  &s.created,     &s.modified, &s.stamp9, &s.stamp10};
}

std::array<SYSTEMTIME*, 10> MutableStampsOf(WebSiteRecord& s) {
    return {&s.lastSyncStart, &s.lastSyncEnd, &s.stamp3,  &s.stamp4,   &s.dbRefreshStart,
            &s.dbRefreshEnd,  &s.created,     &s.modified, &s.stamp9, &s.stamp10};
}

// The password slot points at the caller's string rather than s.password, so the cipher text is
// what gets measured and written.
std::array<const std::string*, 10> TextsOf(const WebSiteRecord& s, const std::string& password) {
    return {&s.host, &s.name, &s.user, &password, &s.remoteRoot, &s.localRoot, &s.comment,
            &s.extra1, &s.extra2, &s.extra3};
}

std::array<std::string*, 10> MutableTextsOf(WebSiteRecord& s, std::string& password) {
    return {&s.host, &s.name, &s.user, &password, &s.remoteRoot, &s.localRoot, &s.comment,
            &s.extra1, &s.extra2, &s.extra3};
}

}  // namespace

// All ten stamps get the current local time first; stamp9 and stamp10 are then zeroed.
WebSiteRecord MakeSiteRecord() {
    WebSiteRecord site;
    const SYSTEMTIME now = LocalNow();
    for (SYSTEMTIME* stamp : MutableStampsOf(site)) *stamp = now;
    site.stamp9 = SYSTEMTIME{};
    site.stamp10 = SYSTEMTIME{};
    return site;
}

// The assignment also copies the run-time words, so they are saved beforehand and put back
// afterwards.
void CopySiteRecord(const WebSiteRecord& from, WebSiteRecord& to) {
    const uint32_t running = to.running;
    const uint16_t workerCount = to.workerCount;
    const uint32_t taskCount = to.taskCount;
    to = from;
    to.running = running;
    to.workerCount = workerCount;
    to.taskCount = taskCount;
}

std::array<uint8_t, kWebSiteFixedSize> EncodeSiteFixedPart(const WebSiteRecord& s,
                                                           const std::array<uint16_t, 10>& lengths) {
    // Every byte from 0 to 295 is written below, unused fields included, so the output matches the
    // record exactly.
    std::array<uint8_t, kWebSiteFixedSize> out{};
    uint8_t* p = out.data();
    const auto stamps = StampsOf(s);
    for (size_t i = 0; i < stamps.size(); ++i) StoreSystemTime(p + kOffStamps + 16 * i, *stamps[i]);
    StoreLE16(p + kOffPort, s.port);
    StoreLE16(p + kOffUnused162, s.unused162);
    StoreLE32(p + kOffSyncSeconds, s.syncSeconds);
    StoreLE32(p + kOffFlags, s.flags);
    StoreLE32(p + kOffFolderCount, s.folderCount);
    StoreLE32(p + kOffFileCount, s.fileCount);
    StoreLE32(p + kOffUnused180, s.unused180);
    StoreLE64(p + kOffFileBytes, s.fileBytes);
    StoreLE32(p + kOffSyncedFiles, s.syncedFiles);
    StoreLE32(p + kOffUnused196, s.unused196);
    StoreLE64(p + kOffSyncedBytes, s.syncedBytes);
    StoreLE32(p + kOffLocalOnlyCount, s.localOnlyCount);
    StoreLE32(p + kOffUnused212, s.unused212);
    StoreLE64(p + kOffLocalOnlyBytes, s.localOnlyBytes);
    StoreLE32(p + kOffModifiedCount, s.modifiedCount);
    StoreLE32(p + kOffUnused228, s.unused228);
    StoreLE64(p + kOffModifiedBytes, s.modifiedBytes);
    StoreLE32(p + kOffRemoteOnlyCount, s.remoteOnlyCount);
    StoreLE32(p + kOffUnused244, s.unused244);
    StoreLE64(p + kOffRemoteOnlyBytes, s.remoteOnlyBytes);
    StoreLE32(p + kOffReserved256, s.reserved256);
    StoreLE32(p + kOffReserved260, s.reserved260);
    StoreLE16(p + kOffLocalOnlyAction, s.localOnlyAction);
    StoreLE16(p + kOffRemoteOnlyAction, s.remoteOnlyAction);
    StoreLE16(p + kOffModifiedAction, s.modifiedAction);
    // Lengths are stored by TextIndex (host first), not in the order the texts follow.
    for (size_t i = 0; i < lengths.size(); ++i) StoreLE16(p + kOffLengths + 2 * i, lengths[i]);
    std::memcpy(p + kOffUnused290, s.unused290.data(), s.unused290.size());
    return out;
}

std::array<uint16_t, 10> StoredTextLengths(const uint8_t* fixedPart) {
    std::array<uint16_t, 10> lengths{};
    for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = LoadLE16(fixedPart + kOffLengths + 2 * i);
    return lengths;
}

std::optional<std::vector<uint8_t>> EncodeSiteStream(const WebSiteRecord& site, const CExDes& des) {
    std::string cipher;
    // An empty password stays an empty cipher and is stored with length 0; mode 1 enciphers.
    if (!site.password.empty()) des.Encrypt(site.password, cipher, 1);
    const auto texts = TextsOf(site, cipher);
    std::array<uint16_t, 10> lengths{};
    for (size_t i = 0; i < texts.size(); ++i) {
        // A text over 65535 bytes cannot be described by its 16-bit length, so the whole encoding
        // fails.
        if (texts[i]->size() > 0xFFFF) return std::nullopt;
        lengths[i] = uint16_t(texts[i]->size());
    }
    const auto fixed = EncodeSiteFixedPart(site, lengths);
    std::vector<uint8_t> out(fixed.begin(), fixed.end());
    // Texts follow the fixed part in kStreamOrder, starting with the comment.
    for (const TextIndex index : kStreamOrder) AppendRecordText(out, *texts[index]);
    return out;
}

std::optional<WebSiteRecord> DecodeSiteStream(const uint8_t* data, size_t size, const CExDes& des) {
    // Anything shorter than 296 bytes cannot hold the fixed part, and no field is read from it.
    if (size < kWebSiteFixedSize) return std::nullopt;
    WebSiteRecord s;
    const uint8_t* p = data;
    const auto stamps = MutableStampsOf(s);
    for (size_t i = 0; i < stamps.size(); ++i) *stamps[i] = LoadSystemTime(p + kOffStamps + 16 * i);
    s.port = LoadLE16(p + kOffPort);
    s.unused162 = LoadLE16(p + kOffUnused162);
    s.syncSeconds = LoadLE32(p + kOffSyncSeconds);
    s.flags = LoadLE32(p + kOffFlags);
    s.folderCount = LoadLE32(p + kOffFolderCount);
    s.fileCount = LoadLE32(p + kOffFileCount);
    s.unused180 = LoadLE32(p + kOffUnused180);
    s.fileBytes = LoadLE64(p + kOffFileBytes);
    s.syncedFiles = LoadLE32(p + kOffSyncedFiles);
    s.unused196 = LoadLE32(p + kOffUnused196);
    s.syncedBytes = LoadLE64(p + kOffSyncedBytes);
    s.localOnlyCount = LoadLE32(p + kOffLocalOnlyCount);
    s.unused212 = LoadLE32(p + kOffUnused212);
    s.localOnlyBytes = LoadLE64(p + kOffLocalOnlyBytes);
    s.modifiedCount = LoadLE32(p + kOffModifiedCount);
    s.unused228 = LoadLE32(p + kOffUnused228);
    s.modifiedBytes = LoadLE64(p + kOffModifiedBytes);
    s.remoteOnlyCount = LoadLE32(p + kOffRemoteOnlyCount);
    s.unused244 = LoadLE32(p + kOffUnused244);
    s.remoteOnlyBytes = LoadLE64(p + kOffRemoteOnlyBytes);
    s.reserved256 = LoadLE32(p + kOffReserved256);
    s.reserved260 = LoadLE32(p + kOffReserved260);
    s.localOnlyAction = LoadLE16(p + kOffLocalOnlyAction);
    s.remoteOnlyAction = LoadLE16(p + kOffRemoteOnlyAction);
    s.modifiedAction = LoadLE16(p + kOffModifiedAction);
    std::memcpy(s.unused290.data(), p + kOffUnused290, s.unused290.size());

    // The lengths come from the same bytes just decoded and drive the reads of the texts.
    const auto lengths = StoredTextLengths(p);
    std::string cipher;
    const auto texts = MutableTextsOf(s, cipher);
    // The texts are read from offset 296 onward, in the same kStreamOrder the encoder used.
    size_t pos = kWebSiteFixedSize;
    for (const TextIndex index : kStreamOrder) {
        // A text that does not fit in the remaining bytes rejects the whole record, not just that
        // text.
        if (!ReadRecordText(data, size, pos, lengths[index], *texts[index])) return std::nullopt;
    }
    // Mode 0 deciphers the stored cipher into s.password; an empty stored password leaves it
    // empty.
    if (!cipher.empty()) des.Encrypt(cipher, s.password, 0);
    return s;
}

}  // namespace palomir::sync
