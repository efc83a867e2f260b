// Which site names and site-tree folder names can be used.
//
// A site name becomes the name of the site's stream in the site database and, for a sync site,
// the name of its sync database file (name + ".dat" in the data folder); a folder name becomes
// a storage name. So a name must be a valid compound-file element name of at most 30 UTF-16
// code units, and must not be able to name a path outside the data folder: "/", "\", ":" and
// "!" are refused, as are "." and "..", control characters and bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace palomir::sitedb {

inline constexpr size_t kMaxSiteNameUnits = 30;

// "由于受Windows中OLE的限制，您最多可输入%d个字符" with 30.
std::string NameTooLongText();

// Empty when `name` can be a site name; else the message that says why not. The empty name is
// not checked here (the site sheet asks for a name with "请输入站点名").
std::string CheckSiteName(std::string_view name);

// The same for one folder name of the site tree.
std::string CheckFolderName(std::string_view name);

// Empty when every folder of a "\"-separated tree path can be used (empty pieces are skipped,
// an empty path is the top of the tree); else the message for the first refused folder name.
std::string CheckTreePath(std::string_view path);

// A tree path in its normal form: pieces trimmed on the right, empty pieces dropped, joined by
// "\" without a leading or trailing "\" ("My Favorites\Music").
std::string NormalTreePath(std::string_view path);

}  // namespace palomir::sitedb
