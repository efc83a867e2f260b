// The mapping of a Linux file's status onto the find data the file records are built from.
#include <fcntl.h>
#include <sys/stat.h>

#include "tavrin/ExFileInfo.h"

namespace {

// Asks for the basic fields plus birth time; AT_STATX_SYNC_AS_STAT gives the same freshness as
// stat.
bool StatX(const std::string& path, int flags, struct statx& st) {
    return ::statx(AT_FDCWD, path.c_str(), flags | AT_STATX_SYNC_AS_STAT,
                   STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

}  // namespace

bool ExFindFile(const std::string& strPath, ExFindData& data) {
    struct statx st;
    // Looks at the path itself first, so a link is seen as a link before its target replaces the
    // status.
    if (!StatX(strPath, AT_SYMLINK_NOFOLLOW, st)) return false;
    uint32_t attributes = 0;
    if (S_ISLNK(st.stx_mode)) {
        attributes |= CExFileInfo::kReparsePoint;
        struct statx target;
        if (StatX(strPath, 0, target)) st = target;  // a dangling link describes itself
    }

    if (S_ISDIR(st.stx_mode)) {
        attributes |= CExFileInfo::kDirectory;
    } else if (S_ISREG(st.stx_mode)) {
        attributes |= CExFileInfo::kArchive;
    } else if (!S_ISLNK(st.stx_mode)) {
        attributes |= CExFileInfo::kSystem;  // device, pipe or socket
    }
    // Only the owner's write bit decides read-only; group and other bits are ignored.
    if (!(st.stx_mode & S_IWUSR)) attributes |= CExFileInfo::kReadOnly;

    const size_t slash = strPath.find_last_of('/');
    data.name = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
    if (!data.name.empty() && data.name[0] == '.') attributes |= CExFileInfo::kHidden;

    data.attributes = attributes;
    // Folders always report size 0, whatever the file system gives for them.
    data.size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
    data.lastAccessTime = st.stx_atime.tv_sec;
    data.lastWriteTime = st.stx_mtime.tv_sec;
    // A file system that does not report birth time falls back to the last write time.
    data.creationTime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
    return true;
}
