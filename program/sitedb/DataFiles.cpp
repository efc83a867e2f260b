#include "sitedb/DataFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DataHome.h"
#include "tavrin/ExStorage.h"

namespace palomir::sitedb {

namespace {
// Read/write with exclusive sharing, without STGM_CREATE: creating fails when the file exists.
constexpr DWORD kCreateNewMode = 0x12;
}  // namespace

std::string SiteDatabasePath(const std::string& dataFolder) { return dataFolder + kSiteDatabaseName; }
std::string ActivityLogPath(const std::string& dataFolder) { return dataFolder + kActivityLogName; }

std::string SyncDatabasePath(const std::string& dataFolder, const std::string& siteName) {
    return dataFolder + siteName + kSyncDatabaseExtension;
}

bool MakeDataFolder(const std::string& dataFolder) { return MakeFolders(dataFolder); }

bool MoveNewFileIntoPlace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails just as surely on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool CreateNewDataFile(tavrin::CExStorage& file, const std::string& path) {
    if (!file.CreateSSFile(path, kCreateNewMode)) return false;
    ::chmod(path.c_str(), 0600);
    return true;
}

DataFileOpen OpenOrCreateDataFile(tavrin::CExStorage& file, const std::string& path) {
    if (file.OpenSSFile(path, tavrin::kStgModeOpen)) return DataFileOpen::Opened;
    if (PathExists(path)) return DataFileOpen::OpenFailed;
    if (CreateNewDataFile(file, path)) return DataFileOpen::Created;
    // Someone else may have created it in the meantime: that file is theirs, not ours to wipe.
    return PathExists(path) ? DataFileOpen::OpenFailed : DataFileOpen::CreateFailed;
}

std::string CannotOpenText(const std::string& path) { return "无法打开文件: \r\n" + path; }
std::string CannotCreateText(const std::string& path) { return "无法创建文件: \r\n" + path; }

}  // namespace palomir::sitedb
