// The record array: sorted insertion and the two-pass folder scan.
#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "tavrin/ExFileInfo.h"

namespace {

bool Aborted(CExFileInfo::AbortFlag* pbAbort) {
    return pbAbort && pbAbort->load(std::memory_order_relaxed);
}

bool MatchesMask(const std::string& mask, const char* name) {
    if (mask.empty() || mask == "*" || mask == "*.*") return true;
    return ::fnmatch(mask.c_str(), name, FNM_NOESCAPE) == 0;
}

// Paths compare byte by byte as unsigned characters.
int ComparePaths(const std::string& a, const std::string& b) {
    return a.compare(b);  // std::char_traits<char>::compare orders as unsigned char
}

// Calls visit(name) for every entry of the folder except "." and "..", until it returns false.
template <typename Visit>
void ForEachEntry(const std::string& dir, Visit&& visit) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(entry->d_name)) break;
    }
    ::closedir(d);
}

}  // namespace

int CExFileInfoArray::AddFileInfo(const CExFileInfo& info, long nSortMode) {
    auto goesBefore = [&](const CExFileInfo& other) {
        switch (nSortMode) {
            case kSizeAscending: return other.GetLength64() >= info.GetLength64();
            case kSizeDescending: return other.GetLength64() <= info.GetLength64();
            case kPathAscending: return ComparePaths(other.GetFilePath(), info.GetFilePath()) >= 0;
            case kPathDescending: return ComparePaths(other.GetFilePath(), info.GetFilePath()) <= 0;
            default: return false;
        }
    };
    const auto at = std::find_if(begin(), end(), goesBefore);
    return static_cast<int>(insert(at, info) - begin());
}

int CExFileInfoArray::AddFile(const std::string& strPath, long nSortMode) {
    CExFileInfo info;
    if (!info.Create(strPath, 0)) return -1;
    return AddFileInfo(info, nSortMode);
}

int CExFileInfoArray::AddDir(const std::string& strDir, const std::string& strMask, bool bRecurse,
                             long nSortMode, bool bAddDirs, CExFileInfo::AbortFlag* pbAbort,
                             CExFileInfo::Counter* pnFound) {
    const std::string dir = strDir.empty() || strDir.back() == '/' ? strDir : strDir + "/";
    int count = 0;
    auto add = [&](const ExFindData& data) {
        CExFileInfo info;
        info.Create(&data, dir, 0);
        AddFileInfo(info, nSortMode);
        ++count;
        if (pnFound) pnFound->fetch_add(1, std::memory_order_relaxed);
    };

    // Folder pass: subfolders, each followed by its own subtree.
    ForEachEntry(dir, [&](const char* name) {
        ExFindData data;
        if (ExFindFile(dir + name, data) && (data.attributes & CExFileInfo::kDirectory)) {
            if (bAddDirs) add(data);
            // A linked folder is listed but not entered: links may form cycles.
            if (bRecurse && !(data.attributes & CExFileInfo::kReparsePoint)) {
                count += AddDir(dir + name + "/", strMask, bRecurse, nSortMode, bAddDirs, pbAbort,
                                pnFound);
            }
        }
        return !Aborted(pbAbort);
    });

    // File pass: the entries matching the mask that are not folders.
    if (!Aborted(pbAbort)) {
        ForEachEntry(dir, [&](const char* name) {
            ExFindData data;
            if (MatchesMask(strMask, name) && ExFindFile(dir + name, data) &&
                !(data.attributes & CExFileInfo::kDirectory)) {
                add(data);
            }
            return !Aborted(pbAbort);
        });
    }
    return count;
}

void CExFileInfoArray::SetRootDir(const std::string& strRoot) {
    static const char* const kSpace = " \t\r\n\v\f";
    const size_t first = strRoot.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        m_strRoot.clear();
        return;
    }
    m_strRoot = strRoot.substr(first, strRoot.find_last_not_of(kSpace) - first + 1);
    if (m_strRoot.back() != '/') m_strRoot += '/';
}

std::string CExFileInfoArray::GetSubDir(const CExFileInfo& info) const {
    // Linux paths are case-sensitive, so the root must match exactly.
    std::string sub = info.GetFileRoot();
    if (!m_strRoot.empty() && sub.compare(0, m_strRoot.size(), m_strRoot) == 0) {
        sub.erase(0, m_strRoot.size());
    }
    return sub;
}
