// The program's data files in the data folder (home + "Data/"): the site database
// "Palomir.sdt", one sync database per sync site (site name + ".dat") and the activity log
// "AppLog.ldt".
//
// The data folder is created with mode 0700 and every data file we create gets mode 0600: the
// files hold the proxy passwords in clear text (the file format says so) and the site
// passwords under a fixed key, so nobody but the owner may read them.
#pragma once

#include <string>

namespace tavrin {
class CExStorage;
}

namespace palomir::sitedb {

inline constexpr const char* kSiteDatabaseName = "Palomir.sdt";
inline constexpr const char* kSyncDatabaseExtension = ".dat";
inline constexpr const char* kActivityLogName = "AppLog.ldt";

std::string SiteDatabasePath(const std::string& dataFolder);
std::string ActivityLogPath(const std::string& dataFolder);
// dataFolder + name + ".dat". The name must have passed CheckSiteName (SiteName.h).
std::string SyncDatabasePath(const std::string& dataFolder, const std::string& siteName);

// Creates the data folder and its missing parents (mode 0700).
bool MakeDataFolder(const std::string& dataFolder);

enum class DataFileOpen {
    Opened,        // an existing file, now open with exclusive access
    Created,       // the file did not exist and was created (mode 0600)
    OpenFailed,    // the file exists but cannot be opened (locked, damaged, no permission):
                   // it is left exactly as it is
    CreateFailed,  // the file did not exist and could not be created
};

// Opens the compound file `path` for reading and writing with exclusive access; creates it
// only when no file of that name exists, never replacing one.
DataFileOpen OpenOrCreateDataFile(tavrin::CExStorage& file, const std::string& path);

// Creates the compound file `path` (mode 0600) only when no file of that name exists.
bool CreateNewDataFile(tavrin::CExStorage& file, const std::string& path);

// Moves a finished new file (built under a temporary name) to `to`, never replacing anything
// there; false when something exists at `to` or the move fails.
bool MoveNewFileIntoPlace(const std::string& from, const std::string& to);

// Whether a file (or anything else) exists at `path`; an error other than "no such file"
// counts as existing, so that nothing is created over it.
bool PathExists(const std::string& path);

// "无法打开文件: \r\n" + path and "无法创建文件: \r\n" + path.
std::string CannotOpenText(const std::string& path);
std::string CannotCreateText(const std::string& path);

}  // namespace palomir::sitedb
