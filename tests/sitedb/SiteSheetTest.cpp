// The site sheet's general page and the rules for site and folder names.
#include <gtest/gtest.h>

#include "sitedb/SiteName.h"
#include "sitedb/SiteSheet.h"

namespace palomir::test {
namespace {

using namespace sitedb;
using sync::WebSiteRecord;

// Tests the rules that need no database. CheckSiteName, CheckTreePath and NormalTreePath decide
// which site names and folder paths are allowed and how a path is tidied. NewSiteSheet and
// SheetOfSite fill the general page from defaults or from a stored record, and AcceptSiteSheet
// checks the page and copies it into a WebSiteRecord. Each check returns an empty string for
// success and otherwise the message box text. A refused sheet leaves the record untouched.
TEST(SiteName, WhatANameMayBe) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // The limit counts characters, not bytes: the 30 CJK characters take 90 bytes in UTF-8 and
    // still pass. "caf\xE9" ends in a lone byte that is not valid UTF-8 and is refused. "." and
    // ".." are refused, but "..." passes.
    const Case cases[] = {
        {"My Site", true},
        {"abcdefghijklmnopqrstuvwxyz0123", true},    // 30
        {"abcdefghijklmnopqrstuvwxyz01234", false},  // 31
        {"汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字", true},
        {"a/b", false},
        {"..", false},
        {".", false},
        {"...", true},
        {"a\\b", false},
        {"c:", false},
        {"wow!", false},
        {"tab\there", false},
        {std::string("caf\xE9"), false},
        {"", true},  // asked for separately
    };
    // An empty result means the name is accepted.
    for (const Case& c : cases) EXPECT_EQ(CheckSiteName(c.name).empty(), c.accepted) << c.name;
    EXPECT_EQ(CheckSiteName("abcdefghijklmnopqrstuvwxyz01234"), "由于受Windows中OLE的限制，您最多可输入30个字符");
    // A trailing backslash is allowed, but a ".." part is not.
    EXPECT_TRUE(CheckTreePath("My Favorites\\Music\\").empty());
    EXPECT_FALSE(CheckTreePath("My Favorites\\..\\x").empty());
    EXPECT_FALSE(CheckTreePath("a/b").empty());
    // Leading, trailing and doubled backslashes are dropped, and each part is trimmed of blanks.
    EXPECT_EQ(NormalTreePath("\\My Favorites \\\\Music  \\"), "My Favorites\\Music");
}

TEST(SiteSheet, OpeningThePage) {
    const SystemOptions options = MakeDefaultOptions();
    const SiteSheet sync = NewSiteSheet(SiteKind::Sync, options);
    EXPECT_EQ(sync.port, "21");
    EXPECT_TRUE(sync.savePassword);
    EXPECT_FALSE(sync.anonymous);
    EXPECT_EQ(sync.remoteRoot, "/public_html");
    EXPECT_EQ(sync.category, "My Webs");
    EXPECT_TRUE(sync.localRoot.empty());
    const SiteSheet ftp = NewSiteSheet(SiteKind::Ftp, options);
    EXPECT_TRUE(ftp.anonymous);
    EXPECT_EQ(ftp.localRoot, options.DownloadFolder());
    EXPECT_EQ(ftp.category, "My Favorites");

    WebSiteRecord site = sync::MakeSiteRecord();
    site.name = "s";
    site.user = "anonymous";
    site.password = "secret";
    site.flags = sync::kSiteAnonymous | sync::kSitePassive;
    // The anonymous flag makes the sheet show an empty user even though the record holds one.
    // Without the save-password flag, savePassword is off. The record sets no local root here, and
    // the sheet shows the download folder.
    const SiteSheet existing = SheetOfSite(site, "My Favorites", options);
    EXPECT_EQ(existing.password, kPasswordPlaceholder);
    EXPECT_TRUE(existing.user.empty());
    EXPECT_TRUE(existing.anonymous && existing.passive && !existing.savePassword);
    EXPECT_EQ(existing.localRoot, options.DownloadFolder());
}

TEST(SiteSheet, OkChecksAndTakesTheFields) {
    const SystemOptions options = MakeDefaultOptions();
    struct Case {
        const char* what;
        void (*edit)(SiteSheet&);
        std::string message;
    };
    // Each case spoils one field of an otherwise complete sheet. The host limit is 101, so 102
    // characters are refused.
    const Case cases[] = {
        {"complete", [](SiteSheet&) {}, ""},
        {"no name", [](SiteSheet& s) { s.name = "  "; }, "请输入站点名"},
        {"no host", [](SiteSheet& s) { s.host = ""; }, "请输入主机地址"},
        {"no local root", [](SiteSheet& s) { s.localRoot = " "; }, "请输入本地目录名"},
        {"port 0", [](SiteSheet& s) { s.port = "0"; }, "请输入一个介于 1 和 65535 之间的整数。"},
        {"port 65536", [](SiteSheet& s) { s.port = "65536"; }, "请输入一个介于 1 和 65535 之间的整数。"},
        {"port text", [](SiteSheet& s) { s.port = "ftp"; }, "请输入一个介于 1 和 65535 之间的整数。"},
        {"long name", [](SiteSheet& s) { s.name = std::string(31, 'n'); }, "由于受Windows中OLE的限制，您最多可输入30个字符"},
        {"name with a slash", [](SiteSheet& s) { s.name = "../x"; }, "站点名不能包含下列字符: / \\ : !"},
        {"bad category", [](SiteSheet& s) { s.category = "My Webs\\a:b"; }, "分类名不能包含下列字符: / \\ : !"},
        {"host too long", [](SiteSheet& s) { s.host = std::string(102, 'h'); }, "主机: 最多可输入101个字符"},
    };
    for (const Case& c : cases) {
        SiteSheet sheet = NewSiteSheet(SiteKind::Sync, options);
        // The name's trailing blank is trimmed to "web".
        sheet.name = "web ";
        sheet.host = "ftp.example.org";
        sheet.localRoot = "/srv/www";
        sheet.user = "bob";
        sheet.password = " with spaces ";
        sheet.passive = true;
        c.edit(sheet);
        WebSiteRecord site = sync::MakeSiteRecord();
        const WebSiteRecord before = site;
        EXPECT_EQ(AcceptSiteSheet(sheet, SiteKind::Sync, options, site), c.message) << c.what;
        // On refusal the record keeps its original name.
        if (!c.message.empty()) {
            EXPECT_EQ(site.name, before.name) << c.what;
            continue;
        }
        EXPECT_EQ(site.name, "web");
        // The local root gains a trailing slash.
        EXPECT_EQ(site.localRoot, "/srv/www/");
        EXPECT_EQ(site.user, "bob");
        EXPECT_EQ(site.password, " with spaces ") << "a password keeps its spaces";
        // The fixed 0x30 bits, plus the sync, passive and save-password flags taken from the
        // sheet.
        EXPECT_EQ(site.flags, 0x30u | sync::kSiteSync | sync::kSitePassive | sync::kSiteSavePassword);
        EXPECT_EQ(sheet.category, "My Webs");
    }
}

TEST(SiteSheet, AnonymousAndRememberedPasswords) {
    const SystemOptions options = MakeDefaultOptions();
    SiteSheet sheet = NewSiteSheet(SiteKind::Ftp, options);
    sheet.name = "pub";
    sheet.host = "ftp.example.org";
    sheet.user = "anonymous";
    // Called after the user field changes: "anonymous" keeps the box ticked, any other user clears
    // it.
    UserFieldLeft(sheet);
    EXPECT_TRUE(sheet.anonymous) << "\"anonymous\" keeps the box";
    WebSiteRecord site = sync::MakeSiteRecord();
    ASSERT_EQ(AcceptSiteSheet(sheet, SiteKind::Ftp, options, site), "");
    EXPECT_EQ(site.user, "anonymous");
    // An anonymous site gets the fixed anonymous password in place of the sheet's.
    EXPECT_EQ(site.password, "razir@");
    EXPECT_TRUE(site.flags & sync::kSiteAnonymous);
    EXPECT_FALSE(site.IsSyncSite());

    sheet.user = "carol";
    UserFieldLeft(sheet);
    EXPECT_FALSE(sheet.anonymous);
    sheet.password = kPasswordPlaceholder;
    site.password = "kept";
    ASSERT_EQ(AcceptSiteSheet(sheet, SiteKind::Ftp, options, site), "");
    EXPECT_EQ(site.user, "carol");
    // The placeholder keeps the stored password.
    EXPECT_EQ(site.password, "kept") << "the placeholder never becomes the password";
    EXPECT_FALSE(site.flags & sync::kSiteAnonymous);

    sheet.password = "new";
    sheet.savePassword = false;
    ASSERT_EQ(AcceptSiteSheet(sheet, SiteKind::Ftp, options, site), "");
    // With savePassword off, a new password is not taken and the save-password flag is cleared.
    EXPECT_EQ(site.password, "kept") << "not remembered: not taken";
    EXPECT_FALSE(site.flags & sync::kSiteSavePassword);
}

}  // namespace
}  // namespace palomir::test
