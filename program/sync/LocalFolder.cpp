/*
 * Reads one directory with readdir and keeps regular files, folders and links that resolve to
 * regular files. The type comes from d_type, with fstatat on the directory's descriptor supplying
 * the status when a file's time and size are needed or when d_type is unknown. Entries whose
 * status cannot be read are skipped silently. A readdir error ends the listing with errno saved,
 * and the entries gathered so far stay in `entries`.
 */
#include "sync/LocalFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace palomir::sync {

namespace {

// Fills a file entry from its status; false when the status is not that of a regular file.
bool TakeFile(const struct stat& st, LocalEntry& entry) {
    // Only regular files are accepted, so callers use this both to fill the entry and to filter
    // out other kinds.
    if (!S_ISREG(st.st_mode)) return false;
    entry.isFolder = false;
    entry.writeTime = FileTimeFromTimespec(st.st_mtim);
    entry.size = uint64_t(st.st_size);
    return true;
}

}  // namespace

bool ListLocalFolder(const std::string& folder, std::vector<LocalEntry>& entries, int& error) {
    entries.clear();
    error = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return false;
    }
    const int fd = ::dirfd(dir);
    for (;;) {
        // Cleared first, because readdir returns null both at the end and on error, and only errno
        // tells them apart.
        errno = 0;
        const dirent* found = ::readdir(dir);
        if (!found) {
            error = errno;
            break;
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        LocalEntry entry;
        entry.name = name;
        struct stat st{};
        switch (found->d_type) {
        case DT_DIR:
            // Folders get no status call and keep the default write time and a size of zero.
            entry.isFolder = true;
            break;
        case DT_REG:
            // Without following links, a file that became a link since readdir now fails TakeFile
            // and is skipped.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !TakeFile(st, entry)) continue;
            break;
        case DT_LNK:
            // Follow to a file only; a link to a folder or to nothing is left out.
            if (::fstatat(fd, name, &st, 0) != 0 || !TakeFile(st, entry)) continue;
            break;
        // Some file systems do not fill d_type, so the kind is taken from lstat-style status, and
        // a link is then resolved like the DT_LNK case.
        case DT_UNKNOWN:
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                entry.isFolder = true;
            } else if (S_ISLNK(st.st_mode)) {
                if (::fstatat(fd, name, &st, 0) != 0 || !TakeFile(st, entry)) continue;
            } else if (!TakeFile(st, entry)) {
                continue;
            }
            break;
        default:
            // Devices, pipes and sockets reach this branch.
            continue;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return error == 0;
}

}  // namespace palomir::sync
