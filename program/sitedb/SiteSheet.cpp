/*
 * Fills the site sheet's general page and turns its OK into a site record. NewSiteSheet and
 * SheetOfSite build the page for a new or an existing site from the options and the record.
 * UserFieldLeft reacts to the user box, and AcceptSiteSheet trims and checks every field in a
 * fixed order, stopping at the first refusal, before copying the page into the record.
 * CheckPortText is shared by that check and can be used on its own.
 */
#include "sitedb/SiteSheet.h"

#include <cstdio>

#include "platform/DataHome.h"
#include "sitedb/SiteName.h"

namespace palomir::sitedb {

namespace {

// Besides spaces and tabs, line breaks are removed, so text pasted with a trailing newline is
// taken without it.
void TrimRight(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
// characters of well-formed UTF-8 text, not its byte length.
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string LimitText(const char* label, size_t limit) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: 最多可输入%d个字符", label, int(limit));
    return text;
}

}  // namespace

SiteSheet NewSiteSheet(SiteKind kind, const SystemOptions& options) {
    SiteSheet sheet;
    if (kind == SiteKind::Sync) {
        sheet.remoteRoot = options.DefaultRemoteRoot();
        sheet.anonymous = false;
        sheet.category = kMyWebs;
    } else {
        sheet.localRoot = options.DownloadFolder();
        sheet.anonymous = true;
        sheet.category = kMyFavorites;
    }
    return sheet;
}

SiteSheet SheetOfSite(const sync::WebSiteRecord& site, const std::string& category, const SystemOptions& options) {
    SiteSheet sheet;
    sheet.name = site.name;
    sheet.host = site.host;
    sheet.port = std::to_string(site.port);
    sheet.password = kPasswordPlaceholder;
    sheet.savePassword = (site.flags & sync::kSiteSavePassword) != 0;
    sheet.anonymous = (site.flags & sync::kSiteAnonymous) != 0;
    sheet.passive = (site.flags & sync::kSitePassive) != 0;
    // With anonymous login the user box opens empty, whatever user the record stores.
    sheet.user = sheet.anonymous ? std::string() : site.user;
    sheet.remoteRoot = site.remoteRoot;
    sheet.localRoot = site.localRoot.empty() ? options.DownloadFolder() : site.localRoot;
    sheet.category = category;
    sheet.comment = site.comment;
    return sheet;
}

void UserFieldLeft(SiteSheet& sheet) {
    // Only the exact lowercase "anonymous" keeps the box: "Anonymous" or an empty box clears it.
    if (sheet.user != "anonymous") sheet.anonymous = false;
}

std::string CheckPortText(const std::string& text, uint16_t* port) {
    unsigned long value = 0;
    // At most five digits keeps the value at or below 99999, so the sum cannot overflow before the
    // range check; "0021" is taken as 21, while "", "0" and "65536" are refused.
    bool ok = !text.empty() && text.size() <= 5;
    for (const char c : text) {
        if (c < '0' || c > '9') ok = false;
        else value = value * 10 + unsigned(c - '0');
    }
    if (!ok || value < 1 || value > 65535) return "请输入一个介于 1 和 65535 之间的整数。";
    if (port) *port = uint16_t(value);
    return {};
}

std::string AcceptSiteSheet(SiteSheet& sheet, SiteKind kind, const SystemOptions& options,
                            sync::WebSiteRecord& site) {
    // The password keeps its spaces: they are part of it.
    for (std::string* text : {&sheet.name, &sheet.host, &sheet.port, &sheet.user, &sheet.remoteRoot,
                              &sheet.localRoot, &sheet.category, &sheet.comment})
        TrimRight(*text);
    // The local root gets its trailing slash before the length limit is checked, so the slash
    // counts toward the 255 characters.
    sheet.localRoot = WithTrailingSlash(sheet.localRoot);

    struct Limit {
        const std::string& text;
        const char* label;
        size_t limit;
    };
    // The entries refer to the sheet's fields, which the loop above has already trimmed.
    const Limit limits[] = {
        {sheet.name, "名字", kMaxNameChars},
        {sheet.host, "主机", kMaxHostChars},
        {sheet.user, "用户", kMaxUserChars},
        {sheet.password, "密码", kMaxPasswordChars},
        {sheet.remoteRoot, "远程根目录", kMaxRemoteRootChars},
        {sheet.localRoot, "本地根目录", kMaxLocalRootChars},
        {sheet.comment, "注释", kMaxCommentChars},
    };
    for (const Limit& limit : limits) {
        if (CharacterCount(limit.text) > limit.limit) return LimitText(limit.label, limit.limit);
    }
    // The checks run in this order (limits, port, empty name, empty host, empty local root, name
    // rules, category) and each returns before `site` is written, so a refused sheet leaves the
    // record unchanged.
    uint16_t port = 0;
    if (std::string refused = CheckPortText(sheet.port, &port); !refused.empty()) return refused;
    if (sheet.name.empty()) return "请输入站点名";
    if (sheet.host.empty()) return "请输入主机地址";
    if (sheet.localRoot.empty()) return sync::kNoLocalRootText;
    if (std::string refused = CheckSiteName(sheet.name); !refused.empty()) return refused;
    if (std::string refused = CheckTreePath(sheet.category); !refused.empty()) return refused;
    // The category is normalized only after CheckTreePath accepted it, so "My Favorites\\Music\"
    // is stored as "My Favorites\Music".
    sheet.category = NormalTreePath(sheet.category);

    site.host = sheet.host;
    site.localRoot = sheet.localRoot;
    site.comment = sheet.comment;
    site.remoteRoot = sheet.remoteRoot;
    site.name = sheet.name;
    site.port = port;
    // Each of these three lines sets or clears one flag and keeps every other bit of the record's
    // flags.
    site.flags = kind == SiteKind::Sync ? (site.flags | sync::kSiteSync) : (site.flags & ~sync::kSiteSync);
    site.flags = sheet.passive ? (site.flags | sync::kSitePassive) : (site.flags & ~sync::kSitePassive);
    site.flags = sheet.savePassword ? (site.flags | sync::kSiteSavePassword) : (site.flags & ~sync::kSiteSavePassword);
    if (sheet.anonymous) {
        site.flags |= sync::kSiteAnonymous;
        site.user = options.AnonymousUser();
        site.password = options.AnonymousPassword();
    } else {
        site.flags &= ~sync::kSiteAnonymous;
        site.user = sheet.user;
        // The password is taken only when the user typed a new one and asked to save it; otherwise
        // the record keeps the password it had.
        if (sheet.password != kPasswordPlaceholder && sheet.savePassword) site.password = sheet.password;
    }
    return {};
}

}  // namespace palomir::sitedb
