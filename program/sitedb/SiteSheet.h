// The general page of the site sheet ("普通"): its fields, how they are filled when the page
// opens, and what its OK does to the site record.
#pragma once

#include <string>

#include "sitedb/SiteDatabase.h"
#include "sitedb/SystemOptions.h"
#include "sync/WebSiteRecord.h"

namespace palomir::sitedb {

// Shown in the password box of an existing site instead of its password.
inline constexpr const char* kPasswordPlaceholder = "~\n~~~~~~~~~~~~~~";

// Field limits, in characters.
inline constexpr size_t kMaxNameChars = 101;
inline constexpr size_t kMaxHostChars = 101;
inline constexpr size_t kMaxUserChars = 256;
inline constexpr size_t kMaxPasswordChars = 256;
inline constexpr size_t kMaxRemoteRootChars = 256;
inline constexpr size_t kMaxLocalRootChars = 255;
inline constexpr size_t kMaxCommentChars = 1000;

struct SiteSheet {
    std::string name;        // "名字(例如: My Site)"
    std::string host;        // "主机 (或IP地址)"
    std::string port = "21"; // "端口", 1 to 65535
    std::string user;        // "用户"
    std::string password;    // "密码"
    bool savePassword = true;  // "保存密码" (flag 0x08)
    bool anonymous = false;    // "匿名连接" (flag 0x04)
    bool passive = false;      // "PASV模式" (flag 0x40)
    std::string remoteRoot;  // "远程根目录"
    std::string localRoot;   // "本地根目录"
    std::string category;    // "分类(例如: My Favorites\Music)": the site's tree folder
    std::string comment;     // "注释:"
};

// The page for a new site: remember the password on, port 21, user and password empty; a sync
// site gets the default remote root, anonymous off and the category "My Webs"; a plain FTP site
// the default download folder as local root, anonymous on and the category "My Favorites".
SiteSheet NewSiteSheet(SiteKind kind, const SystemOptions& options);

// The page for an existing site in the tree folder `category`: the placeholder instead of the
// password, the check boxes from the flags, no user with anonymous login, the default download
// folder when the local root is empty.
SiteSheet SheetOfSite(const sync::WebSiteRecord& site, const std::string& category, const SystemOptions& options);

// The user box lost the focus: anything but "anonymous" in it clears the anonymous box.
void UserFieldLeft(SiteSheet& sheet);

// OK: trims every text but the password on the right, gives a non-empty local root its trailing "/", checks the
// fields ("请输入站点名", "请输入主机地址", "请输入本地目录名", the limits, the name and folder
// rules of SiteName.h) and copies them into `site` as the page does. Returns the message of
// the first failed check (and leaves `site` alone), or empty when the site was taken over.
std::string AcceptSiteSheet(SiteSheet& sheet, SiteKind kind, const SystemOptions& options, sync::WebSiteRecord& site);

// "请输入一个介于 1 和 65535 之间的整数。" when `text` is not a port number.
std::string CheckPortText(const std::string& text, uint16_t* port);

}  // namespace palomir::sitedb
