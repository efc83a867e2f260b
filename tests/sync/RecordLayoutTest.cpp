// The stored layouts of WebSiteRecord and SyncFileRecord, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/LittleEndian.h"
#include "sync/SyncFileRecord.h"
#include "sync/WebSiteRecord.h"
#include "tavrin/ExDes.h"

namespace palomir::test {
namespace {

using namespace sync;

// Builds the string from an explicit length rather than stopping at a zero byte, so the zero
// terminators between stored texts stay in the result and can be compared.
std::string Text(const std::vector<uint8_t>& bytes, size_t from, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + from), length);
}

// A new record stamps every used time field with one moment, and lastSyncStart's nonzero year
// shows that moment is real. stamp9 and stamp10 stay all-zero.
TEST(WebSiteRecordLayout, NewRecordDefaults) {
    const WebSiteRecord site = MakeSiteRecord();
    EXPECT_NE(site.lastSyncStart.wYear, 0);
    for (const SYSTEMTIME* stamp : {&site.lastSyncEnd, &site.stamp3, &site.stamp4, &site.dbRefreshStart,
                                    &site.dbRefreshEnd, &site.created, &site.modified})
        EXPECT_EQ(*stamp, site.lastSyncStart);
    EXPECT_EQ(site.stamp9, SYSTEMTIME{});
    EXPECT_EQ(site.stamp10, SYSTEMTIME{});
    EXPECT_EQ(site.port, 21);
    EXPECT_EQ(site.flags, 0x30u);
    EXPECT_EQ(site.localOnlyAction, 0);
    EXPECT_EQ(site.remoteOnlyAction, 2);
    EXPECT_EQ(site.modifiedAction, 0);
    EXPECT_EQ(site.fileCount, 0u);
    EXPECT_TRUE(site.host.empty() && site.name.empty() && site.password.empty());
}

// The fixed part is 296 bytes. Each non-empty text adds its bytes plus one zero byte, and empty
// texts add nothing: "h" and "n" give 296 + 2 + 2 = 300. The stream order (comment, host, local
// root, remote root, name, user, extra1..3) is not the order the fields are assigned in.
TEST(WebSiteRecordLayout, TextsFollowTheFixedPartInStoredOrder) {
    struct Case {
        const char* what;
        void (*fill)(WebSiteRecord&);
        size_t size;
        std::string tail;  // the bytes after the fixed part
    };
    const Case cases[] = {
        {"every text empty", [](WebSiteRecord&) {}, 296, ""},
        {"host and name", [](WebSiteRecord& s) { s.host = "h"; s.name = "n"; }, 300, std::string("h\0n\0", 4)},
        {"all but the password, in stream order",
         [](WebSiteRecord& s) {
             s.host = "H";
             s.name = "N";
             s.user = "U";
             s.remoteRoot = "R";
             s.localRoot = "L";
             s.comment = "C";
             s.extra1 = "1";
             s.extra2 = "2";
             s.extra3 = "3";
         },
         296 + 18, std::string("C\0H\0L\0R\0N\0U\0" "1\0" "2\0" "3\0", 18)},
    };
    // The same codec has to encode and decode, because the password is stored as cipher text.
    const CExDes des(CExDes::kBuiltInKey);
    for (const Case& c : cases) {
        WebSiteRecord site = MakeSiteRecord();
        c.fill(site);
        const auto bytes = EncodeSiteStream(site, des);
        ASSERT_TRUE(bytes) << c.what;
        EXPECT_EQ(bytes->size(), c.size) << c.what;
        // Only the bytes from offset 296 on are compared, so the check does not depend on the
        // fixed part's values.
        EXPECT_EQ(Text(*bytes, 296, bytes->size() - 296), c.tail) << c.what;
        const auto back = DecodeSiteStream(bytes->data(), bytes->size(), des);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->host, site.host);
        EXPECT_EQ(back->name, site.name);
        EXPECT_EQ(back->comment, site.comment);
        EXPECT_EQ(back->extra3, site.extra3);
    }
}

// Ten SYSTEMTIMEs of 16 bytes fill offsets 0 to 159, so stamp10 is at 144 and port at 160. The
// unused fields get distinct values so the check can show they are written back, not zeroed.
TEST(WebSiteRecordLayout, EveryFieldAtItsOffsetAndUnusedBytesKept) {
    WebSiteRecord site = MakeSiteRecord();
    site.lastSyncStart = SYSTEMTIME{2001, 2, 3, 4, 5, 6, 7, 8};
    site.stamp10 = SYSTEMTIME{1999, 12, 5, 31, 23, 59, 58, 999};
    site.port = 2121;
    site.unused162 = 0xBEEF;
    site.syncSeconds = 0x01020304;
    site.flags = 0x4D;
    site.folderCount = 7;
    site.fileCount = 9;
    site.unused180 = 0xA5A5A5A5;
    site.fileBytes = 0x0000000500000001ull;  // above 4 GiB
    site.syncedFiles = 11;
    site.syncedBytes = 12;
    site.localOnlyCount = 13;
    site.localOnlyBytes = 14;
    site.modifiedCount = 15;
    site.modifiedBytes = 16;
    site.remoteOnlyCount = 17;
    site.remoteOnlyBytes = 18;
    site.reserved256 = 19;
    site.reserved260 = 20;
    site.localOnlyAction = 1;
    site.remoteOnlyAction = 0;
    site.modifiedAction = 4;
    site.unused290 = {1, 2, 3, 4, 5, 6};
    site.host = "host";
    site.password = "secret";
    const CExDes des(CExDes::kBuiltInKey);
    const auto bytes = EncodeSiteStream(site, des);
    ASSERT_TRUE(bytes);
    const uint8_t* p = bytes->data();
    EXPECT_EQ(LoadSystemTime(p + 0), site.lastSyncStart);
    EXPECT_EQ(LoadSystemTime(p + 144), site.stamp10);
    // Counts and words at their offsets. The 64-bit byte totals in between are checked separately
    // below.
    const std::pair<size_t, uint64_t> fields[] = {
        {160, 2121}, {162, 0xBEEF}, {164, 0x01020304}, {168, 0x4D}, {172, 7}, {176, 9}, {180, 0xA5A5A5A5},
        {192, 11}, {208, 13}, {224, 15}, {240, 17}, {256, 19}, {260, 20},
    };
    for (const auto& [offset, value] : fields) {
        // In this table only the port (160) and the unused word at 162 are 16-bit. Every other
        // entry is a 32-bit little-endian word.
        const uint64_t stored = offset <= 162 ? LoadLE16(p + offset) : LoadLE32(p + offset);
        EXPECT_EQ(stored, value) << "offset " << offset;
    }
    // 0x0000000500000001 checks that both halves are stored: high word 5, low word 1.
    EXPECT_EQ(LoadLE64(p + 184), site.fileBytes);
    EXPECT_EQ(LoadLE64(p + 200), 12u);
    EXPECT_EQ(LoadLE64(p + 216), 14u);
    EXPECT_EQ(LoadLE64(p + 232), 16u);
    EXPECT_EQ(LoadLE64(p + 248), 18u);
    // The three action words at 264, 266 and 268 are 16-bit.
    EXPECT_EQ(LoadLE16(p + 264), 1);
    EXPECT_EQ(LoadLE16(p + 266), 0);
    EXPECT_EQ(LoadLE16(p + 268), 4);
    // The text lengths start at 270. "host" stores its length 4 without the terminator.
    EXPECT_EQ(LoadLE16(p + 270), 4);  // host
    std::string cipher;
    des.Encrypt("secret", cipher, 1);
    // The stored length comes from Encrypt's output, which can differ from the 6 bytes of
    // "secret".
    EXPECT_EQ(LoadLE16(p + 276), cipher.size());  // the cipher text's length, not the password's
    // The six bytes at 290..295 end the 296-byte fixed part and are copied through unchanged.
    EXPECT_EQ(std::memcmp(p + 290, site.unused290.data(), 6), 0);

    const auto back = DecodeSiteStream(bytes->data(), bytes->size(), des);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->password, "secret");
    // Re-encoding the decoded record must give the same bytes, so a load and save round trip
    // changes nothing, unused fields included.
    EXPECT_EQ(EncodeSiteStream(*back, des), bytes) << "a loaded record is stored as it was read";
}

// This searches up to 100000 candidate passwords for a cipher text with a zero byte before its
// last byte.
TEST(WebSiteRecordLayout, PasswordCipherWithZeroBytesInsideIsReadByItsLength) {
    // Find a password whose cipher text holds a zero byte before its end: cutting it at that
    // byte would lose the rest.
    const CExDes des(CExDes::kBuiltInKey);
    std::string password, cipher;
    for (int i = 0; i < 100000; ++i) {
        password = "pw" + std::to_string(i) + "-long-enough";
        des.Encrypt(password, cipher, 1);
        const size_t zero = cipher.find('\0');
        if (zero != std::string::npos && zero + 1 < cipher.size()) break;
        // Clearing the cipher on a miss means an empty cipher after the loop signals that no
        // candidate was found.
        cipher.clear();
    }
    ASSERT_FALSE(cipher.empty()) << "no password with an inner zero byte found";
    WebSiteRecord site = MakeSiteRecord();
    site.name = "n";
    site.password = password;
    // A non-empty text besides the password shows that the reader stays aligned after a cipher
    // text with an inner zero.
    site.user = "after-the-password";
    const auto bytes = EncodeSiteStream(site, des);
    ASSERT_TRUE(bytes);
    const auto back = DecodeSiteStream(bytes->data(), bytes->size(), des);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->password, password);
    EXPECT_EQ(back->user, "after-the-password");
}

// The full stream is 296 + "name\0" (5) + "comment\0" (8) = 309 bytes. 295 is one short of the
// fixed part, and 300 cuts into the texts.
TEST(WebSiteRecordLayout, DamagedStreamsAndOversizedTextsAreRefused) {
    const CExDes des(CExDes::kBuiltInKey);
    WebSiteRecord site = MakeSiteRecord();
    site.name = "name";
    site.comment = "comment";
    const auto bytes = EncodeSiteStream(site, des);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(DecodeSiteStream(bytes->data(), 295, des)) << "shorter than the fixed part";
    EXPECT_FALSE(DecodeSiteStream(bytes->data(), 300, des)) << "shorter than its texts";
    site.comment.assign(70000, 'x');
    // Lengths are stored in 16 bits, so 70000 exceeds 65535 and encoding reports failure instead
    // of truncating.
    EXPECT_FALSE(EncodeSiteStream(site, des)) << "a text beyond a 16-bit length";
}

// CopySiteRecord(source, target) takes the edited settings but leaves the target's running,
// workerCount and taskCount as they were.
TEST(WebSiteRecordLayout, CopyKeepsTheRunTimeWords) {
    WebSiteRecord running = MakeSiteRecord();
    running.running = 1;
    running.workerCount = 3;
    running.taskCount = 12;
    WebSiteRecord edited = MakeSiteRecord();
    edited.name = "edited";
    edited.port = 990;
    CopySiteRecord(edited, running);
    EXPECT_EQ(running.name, "edited");
    EXPECT_EQ(running.port, 990);
    EXPECT_EQ(running.running, 1u);
    EXPECT_EQ(running.workerCount, 3);
    EXPECT_EQ(running.taskCount, 12u);
}

TEST(SyncFileRecordLayout, FieldsOffsetsAndLongName) {
    SyncFileRecord record = MakeScanRecord();
    EXPECT_EQ(record.state, kStateDirty);
    // A new scan record's syncTime is the SYSTEMTIME of FILETIME zero, which falls in 1601.
    EXPECT_EQ(record.syncTime, ZeroFileTimeSystemTime());
    EXPECT_EQ(record.syncTime.wYear, 1601);
    record.localWriteTime = FILETIME{0x11223344, 0x55667788};
    record.scanTime = SYSTEMTIME{2020, 1, 3, 2, 3, 4, 5, 6};
    record.reserved56 = 0xAA;
    // SetSize splits the 64-bit size: the high word 3 goes to offset 60 and the low word 7 to
    // offset 64.
    record.SetSize((uint64_t(3) << 32) | 7);
    record.remoteSizeHigh = 0xBB;
    record.remoteSize = 99;
    record.state = kStateLocalPresent | kStateRemotePresent;
    record.bytesDone = 42;
    record.unused98[5] = 0xCC;
    // Only the first 10 characters fit in the mode field at 88..97, and byte 98 stays zero.
    record.SetRemoteMode("drwxr-xr-x and more");
    EXPECT_EQ(record.RemoteSize(), (uint64_t(0xBB) << 32) | 99);

    // With no long name, the stream is just the 104-byte fixed part and its name length at 84 is
    // zero.
    const auto plain = EncodeSyncFileStream(record, "");
    ASSERT_EQ(plain.size(), 104u);
    EXPECT_EQ(LoadLE32(plain.data() + 84), 0u);
    const auto longNamed = EncodeSyncFileStream(record, "a very long name of a file.html");
    // The 31-character name is appended after byte 104 with one terminating zero, giving 136
    // bytes.
    ASSERT_EQ(longNamed.size(), 104u + 31 + 1);
    const uint8_t* p = longNamed.data();
    EXPECT_EQ(LoadLE32(p + 0), 0x11223344u);
    EXPECT_EQ(LoadLE32(p + 4), 0x55667788u);
    EXPECT_EQ(LoadSystemTime(p + 40), record.scanTime);
    EXPECT_EQ(LoadLE32(p + 56), 0xAAu);
    EXPECT_EQ(LoadLE32(p + 60), 3u);
    EXPECT_EQ(LoadLE32(p + 64), 7u);
    EXPECT_EQ(LoadLE32(p + 68), 0xBBu);
    EXPECT_EQ(LoadLE32(p + 72), 99u);
    // 0x3000 is the stored value of the local-present and remote-present bits together.
    EXPECT_EQ(LoadLE32(p + 76), 0x3000u);
    EXPECT_EQ(LoadLE32(p + 80), 42u);
    EXPECT_EQ(LoadLE32(p + 84), 31u);
    EXPECT_EQ(Text(longNamed, 88, 10), "drwxr-xr-x");
    EXPECT_EQ(p[98], 0);
    // unused98 runs from 98 to 103, so element 5 is the last fixed byte, and it round-trips.
    EXPECT_EQ(p[103], 0xCC);
    EXPECT_EQ(Text(longNamed, 104, 32), std::string("a very long name of a file.html\0", 32));

    std::string longName;
    const auto back = DecodeSyncFileStream(longNamed.data(), longNamed.size(), &longName);
    ASSERT_TRUE(back);
    EXPECT_EQ(longName, "a very long name of a file.html");
    EXPECT_EQ(back->Size(), record.Size());
    EXPECT_EQ(EncodeSyncFileStream(*back, longName), longNamed);
    // Fewer than 104 bytes can't hold the fixed part, so decoding refuses.
    EXPECT_FALSE(DecodeSyncFileStream(longNamed.data(), 103));
}

// 0x1000 alone means local only and 0x2000 alone means remote only, whatever the low bit is. With
// both bits set, the low bit decides between modified (0x3001) and in step (0x3000). Neither bit
// gives in step with an empty status text. Only the three out-of-step categories yield task flags.
TEST(SyncFileRecordLayout, CategoriesTaskFlagsAndStatusTexts) {
    struct Case {
        uint32_t state;
        SyncCategory category;
        uint32_t flags;
        const char* status;
    };
    const Case cases[] = {
        {0x3001, SyncCategory::Modified, 0x3210, "需要同步"},
        {0x2000, SyncCategory::RemoteOnly, 0x2210, "仅在远地"},
        {0x2001, SyncCategory::RemoteOnly, 0x2210, "仅在远地"},
        {0x1000, SyncCategory::LocalOnly, 0x1210, "仅在本地"},
        {0x1001, SyncCategory::LocalOnly, 0x1210, "仅在本地"},
        {0x3000, SyncCategory::InStep, 0, "正常"},
        {0x0001, SyncCategory::InStep, 0, ""},
        {0x0000, SyncCategory::InStep, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CategoryOf(c.state), c.category) << std::hex << c.state;
        EXPECT_EQ(TaskFlagsOf(CategoryOf(c.state)), c.flags) << std::hex << c.state;
        EXPECT_EQ(SyncStatusText(c.state), c.status) << std::hex << c.state;
    }
}

}  // namespace
}  // namespace palomir::test
