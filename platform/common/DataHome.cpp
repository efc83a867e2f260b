/*
 * These functions work out where the program keeps its files and create folders on demand.
 * ResolveHomeFolder picks the home folder by a fixed order of precedence, and part of that test is
 * ExecutableFolder, which reads /proc/self/exe. DataFolderOf and WithTrailingSlash build paths,
 * and every folder they return ends in '/'. MakeFolders creates each missing level of a path.
 */
#include "platform/DataHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace palomir {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    // readlink writes no terminating NUL, so the returned length n alone bounds the string. A
    // failure or an empty result gives an empty folder.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), size_t(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The order is: the explicit argument, then PALOMIR_HOME, then the executable's folder if it holds
// a Data subfolder, then XDG_DATA_HOME/palomir/. The last choice is HOME/.local/share/palomir/,
// and an unset HOME gives "./.local/share/palomir/".
std::string ResolveHomeFolder(const std::string& explicitHome) {
    if (!explicitHome.empty()) return WithTrailingSlash(explicitHome);
    if (const char* env = std::getenv("PALOMIR_HOME"); env && *env) return WithTrailingSlash(env);
    const std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty() && IsFolder(exeFolder + "Data")) return exeFolder;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return WithTrailingSlash(xdg) + "palomir/";
    const char* home = std::getenv("HOME");
    return WithTrailingSlash(home && *home ? home : ".") + ".local/share/palomir/";
}

// An empty path stays empty instead of becoming "/".
std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::string DataFolderOf(const std::string& home) { return WithTrailingSlash(home) + "Data/"; }

// Each prefix up to a '/' is made in turn, and the search starts after the first character. For
// "/a/b/" this makes "/a", then "/a/b", then "/a/b/". Existing levels are accepted through EEXIST,
// and new ones get mode 0700. The final IsFolder check fails when a file, rather than a folder,
// holds the name.
bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(path);
}

}  // namespace palomir
