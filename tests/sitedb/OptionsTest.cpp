// The options record: defaults, the stored block and slots, the transfer-mode decision and the
// named keys.
#include <gtest/gtest.h>

#include "app/ScriptedUserPorts.h"
#include "platform/LittleEndian.h"
#include "sitedb/OptionKeys.h"
#include "sitedb/SystemOptions.h"

namespace palomir::test {
namespace {

using namespace sitedb;

// Each listed field is read with the accessor matching its width (1, 2 or 4 bytes) and marked as
// named. Every other byte before the slot lengths at 206 must be zero in the defaults.
TEST(SystemOptions, DefaultsAtTheirOffsets) {
    const SystemOptions o = MakeDefaultOptions();
    struct Field {
        size_t offset;
        size_t width;
        uint32_t value;
    };
    const Field fields[] = {
        {96, 4, 30},   {116, 4, 7},   {120, 4, 125}, {126, 2, 8},     {144, 4, 56},    {148, 4, 56},
        {152, 4, 3},   {156, 4, 3},   {160, 4, 5},   {164, 4, 5},     {168, 4, 30000}, {172, 4, 30000},
        {176, 4, 30000}, {180, 4, 66}, {200, 1, 2},  {201, 1, 2},     {202, 2, 1},
    };
    std::vector<bool> named(kOptionBlockSize, false);
    for (const Field& f : fields) {
        const uint32_t stored = f.width == 1 ? o.Byte(f.offset) : f.width == 2 ? o.Word(f.offset) : o.DWord(f.offset);
        EXPECT_EQ(stored, f.value) << "offset " << f.offset;
        for (size_t i = 0; i < f.width; ++i) named[f.offset + i] = true;
    }
    // The first stamp must hold a non-zero year, and the stamp at offset 48 must equal the one at
    // 0.
    for (size_t i = 0; i < 64; ++i) named[i] = true;  // the four stamps
    EXPECT_NE(LoadSystemTime(o.block.data()).wYear, 0);
    EXPECT_EQ(LoadSystemTime(o.block.data() + 48), LoadSystemTime(o.block.data()));
    for (size_t i = 0; i < 206; ++i) {
        if (!named[i]) EXPECT_EQ(o.block[i], 0) << "unlisted byte " << i;
    }
    // The slots hold newline-terminated lists, with one entry per line and a trailing newline
    // after the last entry.
    EXPECT_EQ(o.slots[0].back(), '/');
    EXPECT_NE(o.slots[0].find("My Download"), std::string::npos);
    EXPECT_EQ(o.slots[1], "/public_html");
    EXPECT_EQ(o.slots[2], "anonymous");
    EXPECT_EQ(o.slots[3], "razir@");
    EXPECT_EQ(o.slots[6], "ASP\nBAT\nC\nCFM\nCGI\nCPP\nCSS\nDEF\nDHTML\nH\nHTM\nHTML\nMAK\nPHP\nPHP3\nPL\nSHTML\nSQL\nTXT\n");
    EXPECT_EQ(o.slots[12], "NOOP\nTYPE A\npwd\nTYPE I\n");
    for (size_t slot : {4, 5, 7, 11, 13, 23}) EXPECT_TRUE(o.slots[slot].empty());
}

// The stream is the 256-byte block, whose 16-bit slot lengths start at 206, followed by each
// non-empty slot's text and one terminator byte. Empty slots add no bytes.
TEST(SystemOptions, StreamKeepsEveryByteAndSlot) {
    SystemOptions o = MakeDefaultOptions();
    o.block[5] = 0x5A;       // inside a stamp
    o.block[255] = 0xA5;     // after the slot lengths
    o.block[190] = 0x11;     // an unnamed byte
    o.slots[23] = "last slot";
    o.slots[9] = "nine";
    const auto bytes = EncodeOptionsStream(o);
    ASSERT_TRUE(bytes);
    size_t texts = 0;
    for (size_t i = 0; i < kOptionSlotCount; ++i) {
        EXPECT_EQ(LoadLE16(bytes->data() + 206 + 2 * i), o.slots[i].size()) << "slot " << i;
        if (!o.slots[i].empty()) texts += o.slots[i].size() + 1;
    }
    // For example, "nine" adds 4 + 1 = 5 bytes and "last slot" adds 10.
    EXPECT_EQ(bytes->size(), 256 + texts);
    EXPECT_EQ(std::string(bytes->begin() + 256, bytes->begin() + 256 + o.slots[0].size()), o.slots[0]);
    const auto back = DecodeOptionsStream(bytes->data(), bytes->size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slots, o.slots);
    // Re-encoding the decoded record gives identical bytes, so stamp bytes, unnamed bytes and
    // bytes after the lengths all survive.
    EXPECT_EQ(EncodeOptionsStream(*back), bytes);
    // 255 bytes is short of the fixed block. Dropping 20 bytes cuts into the slot texts, so the
    // lengths claim more than the stream holds. Both must be refused.
    EXPECT_FALSE(DecodeOptionsStream(bytes->data(), 255));
    EXPECT_FALSE(DecodeOptionsStream(bytes->data(), bytes->size() - 20));
}

// forSync chooses which mode byte applies. Mode 0 gives text for any name and mode 1 gives binary.
// Mode 2 uppercases the last extension and looks it up in the list, so archive.tar.c matches C but
// x.htm.gz does not.
TEST(SystemOptions, TextTransferDecision) {
    struct Case {
        uint8_t syncMode;
        uint8_t ftpMode;
        const char* name;
        bool forSync;
        bool text;
    };
    const Case cases[] = {
        {2, 2, "index.HTM", false, true},   {2, 2, "a.cgi", false, true},     {2, 2, "B.Php3", true, true},
        {2, 2, "readme", false, false},     {2, 2, "x.html5", false, false},  {2, 2, "x.htm.gz", false, false},
        {2, 2, "archive.tar.c", false, true}, {2, 2, "dot.", false, false},  {2, 2, ".HTACCESS", false, false},
        {1, 2, "page.htm", true, false},    {1, 2, "page.htm", false, true}, {0, 1, "image.png", true, true},
        {0, 1, "page.htm", false, false},
    };
    for (const Case& c : cases) {
        SystemOptions o = MakeDefaultOptions();
        o.SetByte(kOptSyncTransferMode, c.syncMode);
        o.SetByte(kOptFtpTransferMode, c.ftpMode);
        EXPECT_EQ(IsTextTransfer(o, c.name, c.forSync), c.text) << c.name << " sync " << c.forSync;
    }
    // HTM does not match the entry HTML, nor the reverse.
    SystemOptions o = MakeDefaultOptions();
    o.slots[kSlotTextExtensions] = "HTML\n";
    EXPECT_FALSE(IsTextTransfer(o, "a.htm", false));
    EXPECT_TRUE(IsTextTransfer(o, "a.html", false));
}

// The database is never opened, so the keys act on the options held in memory. SetOptionValue
// returns an empty text on success and a reason otherwise. A refused value leaves the previously
// shown value in place.
TEST(OptionKeys, SetAndShowWithThePagesLimits) {
    app::ScriptedUserPorts ports;
    CSiteDatabase db(ports, "/nonexistent/");
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
        const char* shown;  // after the change
    };
    const Case cases[] = {
        {"connect-timeout", "45", true, "45"},
        {"connect-timeout", "0", false, "45"},
        {"connect-timeout", "3601", false, "45"},
        {"receive-timeout", "abc", false, "30"},
        {"max-sync-queues", "10", true, "10"},
        {"max-sync-queues", "11", false, "10"},
        {"threads-per-file", "3", true, "3"},
        {"max-connect-attempts", "0", true, "0"},
        {"keep-alive", "off", true, "off"},
        {"keep-alive", "maybe", false, "off"},
        {"prompt.sync", "off", true, "off"},
        {"sync-transfer-mode", "binary", true, "binary"},
        {"ftp-transfer-mode", "text", false, "detect"},
        {"text-extensions", ".htm, php  js", true, "HTM,PHP,JS"},
        {"download-folder", "/srv/downloads", true, "/srv/downloads/"},
        {"firewall.kind", "5", true, "5 (无需用户登陆(RemoteUser@RemoteHost))"},
        {"firewall.kind", "9", false, "5 (无需用户登陆(RemoteUser@RemoteHost))"},
        {"firewall.port", "2121", true, "2121"},
        {"firewall.port", "65536", false, "2121"},
        {"firewall.password", "s3cret", true, "(set)"},
        {"socks.kind", "sock5", true, "sock5 (Sock5)"},
        {"socks.kind", "sock6", false, "sock5 (Sock5)"},
        {"socks.port", "1081", true, "1081"},
        {"http-proxy.use", "on", true, "on"},
        {"http-proxy.auth", "on", true, "on"},
        {"http-proxy.password", "", true, "(empty)"},
    };
    for (const Case& c : cases) {
        const std::string refused = SetOptionValue(db, c.key, c.value);
        EXPECT_EQ(refused.empty(), c.accepted) << c.key << "=" << c.value << ": " << refused;
        EXPECT_EQ(OptionValueText(db, c.key).value_or("?"), c.shown) << c.key;
    }
    // Time-outs are entered in seconds and stored in milliseconds, so 45 becomes 45000.
    EXPECT_EQ(db.Options().DWord(kOptConnectTimeout), 45000u) << "time-outs are kept in milliseconds";
    EXPECT_EQ(db.Options().slots[kSlotTextExtensions], "HTM\nPHP\nJS\n");
    EXPECT_FALSE(OptionValueText(db, "no-such-key"));
    EXPECT_FALSE(SetOptionValue(db, "no-such-key", "1").empty());
    // A key is secret exactly when its name contains "password", except anonymous-password, which
    // is shown in clear.
    for (const OptionKey& key : AllOptionKeys()) {
        EXPECT_EQ(key.secret, key.key.find("password") != std::string::npos && key.key != "anonymous-password")
            << key.key;
    }
}

}  // namespace
}  // namespace palomir::test
