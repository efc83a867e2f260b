// CRCheckThread: an FTP worker with two more jobs that walk a remote folder tree.
//
// - The remote check of a sync site (job bits 0x0080 | 0x0100): from the site's remote root,
//   every folder is listed and entered; each remote file is reported with code 27 while the
//   worker waits, so that the window can merge it into the site's sync records (the window
//   thread alone opens the sync database); the walk ends with 22 (done) or 23 (failed).
// - The recursive download list (job bit 0x0080 alone): the items given with SetItems (names,
//   mode strings and sizes of the entries the user selected in the FTP view) are turned into
//   one download entry per remote file, folders walked recursively; each entry is reported
//   with 24, the end of the list with 25.
// Every run ends with code 26 after the codes of CFtpThread's own job (which ends with 21); a
// run with kFtpJobLogout also frees the found entries. Drive it like a CFtpThread; for the walk,
// wait for 26 (not 21) before setting the next job.
//
// Names from listings that could lead elsewhere than into their folder ("..", "a/b", "a\b")
// are skipped and kept in GetSkippedNames for the window to log. Links are not entered by the
// walks (a link to a folder above would loop for ever), except a link the user selected for
// the recursive list; a tree deeper than kMaxWalkDepth levels fails the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/FtpThread.h"
#include "ftp/RemoteWalk.h"
#include "queue/TransferTask.h"

namespace palomir {

// Job bits of the walks.
enum RCheckJobBit : uint32_t {
    kRCheckJobWalk = 0x0080,         // the walk job: the recursive list, or with 0x0100 the check
    kRCheckJobRemoteCheck = 0x0100,  // with 0x0080: the remote check
};

// Codes of the walks (same channel as the codes of CFtpThread).
inline constexpr uint32_t kRCheckNotifyCheckDone = 22;
inline constexpr uint32_t kRCheckNotifyCheckFailed = 23;
inline constexpr uint32_t kRCheckNotifyEntryFound = 24;
inline constexpr uint32_t kRCheckNotifyListDone = 25;
inline constexpr uint32_t kRCheckNotifyWalkEnded = 26;
inline constexpr uint32_t kRCheckNotifyFileChecked = 27;

// Where the recursive list places downloads below the local root.
enum RCheckLayout : int32_t {
    kLayoutFlat = 0,        // local root + name
    kLayoutByHost = 1,      // local root + host + "/" + name
    kLayoutWholePath = 2,   // local root + host + remote root + path + name
};

class CRCheckThread : public CFtpThread {
public:
    static constexpr int kMaxWalkDepth = 100;

    explicit CRCheckThread(void* ownerObject = nullptr, tavrin::HWND ownerWindow = nullptr);
    ~CRCheckThread() override;

    // ---- The walk (window thread, while no job runs) ----
    // The local folder under which the recursive list places downloads (the site's local root
    // when empty).
    void SetLocalRoot(const std::string& localRoot) { localRoot_ = localRoot; }
    const std::string& GetLocalRoot() const { return localRoot_; }
    void SetLayout(int32_t layout) { layout_ = layout; }
    int32_t GetLayout() const { return layout_; }

    // ---- What the walk reports (in the handler of its codes, or after 26) ----
    // Remote files met by the running or last remote check.
    int32_t GetFilesChecked() const { return filesChecked_; }
    // The folders from the remote root down to the one being walked; during code 27 the file
    // is the last level's current item, and every level above is at the folder below it.
    const std::vector<RemoteWalkLevel>& GetWalkLevels() const { return levels_; }
    // Entries skipped for their names, as "folder/name" relative to the walk's start.
    const std::vector<std::string>& GetSkippedNames() const { return skippedNames_; }
    // Why the last walk failed, when the session's error text does not say it.
    const std::string& GetWalkError() const { return walkError_; }
    // The download entries of the recursive list, owned by the worker until taken.
    const std::vector<std::unique_ptr<queue::TransferTask>>& GetFoundEntries() const { return found_; }
    std::vector<std::unique_ptr<queue::TransferTask>> TakeFoundEntries();

protected:
    // CFtpThread's job, then the walk.
    bool RunJob() override;

private:
    bool RemoteCheck();
    bool WalkCheckFolder(const std::string& relative, const std::string& name, int depth);
    bool RecursiveList();
    bool WalkListFolder(const std::string& path, bool fromItems, int depth);
    void AddFoundEntry(const std::string& path, const FtpItemRecord& item, bool resumable);
    // Lists the current folder into a new level: unusable lines, "." and ".." dropped, unsafe
    // names recorded as skipped.
    bool ListLevel(const std::string& relative, RemoteWalkLevel& level);
    // Whether the walk must stop: the session timed out, was aborted or lost its connection,
    // or the worker is being ended.
    bool MustStop() const;
    void FreeFoundEntries() { found_.clear(); }

    int32_t layout_ = kLayoutFlat;
    int32_t filesChecked_ = 0;
    std::vector<std::unique_ptr<queue::TransferTask>> found_;
    std::string localRoot_;
    std::vector<RemoteWalkLevel> levels_;
    std::vector<std::string> skippedNames_;
    std::string walkError_;
    bool resumable_ = false;
};

}  // namespace palomir
