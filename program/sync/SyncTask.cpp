/*
 * Builds the fields a file's sync task is queued with: the remote ftp address from the site's host
 * and remote root, the local source path, and the storage folder and element name only when they
 * differ from the local ones. StorageFolderBelowRoot goes the other way, turning a local file path
 * back into a backslash-separated storage folder below the site's local root.
 */
#include "sync/SyncTask.h"

#include <algorithm>

namespace palomir::sync {

std::string SyncTaskUrl(const WebSiteRecord& site, const std::string& localRelative, const std::string& name) {
    std::string root = site.remoteRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (!root.empty() && root.front() != '/') root.insert(root.begin(), '/');
    return "ftp://" + site.host + root + "/" + localRelative + name;
}

SyncTaskSeed MakeSyncTaskSeed(const WebSiteRecord& site, const SyncFileRecord& record, uint32_t flags,
                              const std::string& localRoot, const std::string& localFolder, const std::string& name,
                              const std::string& storagePath, const std::string& element) {
    // Only the lengths are compared: the first localRoot.size() characters are dropped as the
    // root, and a folder shorter than the root gives an empty relative folder.
    const std::string localRelative =
        localFolder.size() >= localRoot.size() ? localFolder.substr(localRoot.size()) : std::string();
    std::string storageFolder = storagePath;
    std::replace(storageFolder.begin(), storageFolder.end(), '\\', '/');
    SyncTaskSeed task;
    task.localWriteTime = record.localWriteTime;
    task.size = record.Size();
    task.flags = flags;
    task.bytesDone = record.bytesDone;
    task.target = SyncTaskUrl(site, localRelative, name);
    task.source = localFolder + name;
    // The storage path is compared in "/" form, so "A\B\" against a relative folder "A/B/" leaves
    // aux1 empty.
    if (storageFolder != localRelative) task.aux1 = storagePath;
    if (element != name) task.aux2 = element;
    return task;
}

std::string StorageFolderBelowRoot(const std::string& localRoot, const std::string& localFile) {
    if (localRoot.empty()) return {};
    if (localFile.size() <= localRoot.size() || localFile.compare(0, localRoot.size(), localRoot) != 0) return {};
    const size_t lastSlash = localFile.rfind('/');
    if (lastSlash < localRoot.size()) return {};  // directly in the root
    // Example: root "/r/" and file "/r/a/b/x" give lastSlash 6 and substr(3, 4), which is "a/b/",
    // returned as "a\b\".
    std::string folder = localFile.substr(localRoot.size(), lastSlash + 1 - localRoot.size());
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

}  // namespace palomir::sync
