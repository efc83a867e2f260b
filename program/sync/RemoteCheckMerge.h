// The window side of a remote check: what the worker finds on the server is merged, file by
// file, into the site's sync database, and after a complete walk the records the walk did not
// see lose their "present on the server" bit.
//
// The database is opened exclusively when the check starts and stays open until it ends, so a
// refresh or a sync of the same site cannot write it meanwhile (they report that they cannot
// open it). Changes become durable together when the merge is closed.
//
// Element names: a remote file or folder that also exists locally gets the element the local
// scan gives the local entry (ElementNaming.h, over the local folder's listing), so both passes
// keep one record per file. One known only on the server is named as if it were local, except
// that a long-named file gets a generated name ("~0", "~1", ...: GeneratedElementName) with
// its long name after the record, and a long-named folder is first created locally so that it
// gets the short name the scan will give it. A file whose element cannot be formed, or whose
// name is taken by a folder of the database (or the reverse), is skipped.
//
// What a check writes into a record, and where, is listed in SyncFileRecord.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ftp/RemoteWalk.h"
#include "platform/SystemTime.h"
#include "platform/compound/Storage.h"
#include "sitedb/DataFiles.h"
#include "sync/SyncFileRecord.h"
#include "sync/WebSiteRecord.h"
#include "tavrin/ExStorage.h"

namespace palomir::sync {

// Whether the server's time of a file is later than the local file's write time. A listing's
// time is the server's wall-clock time without a zone (and only to the minute, or to the day
// for old files), the write time is exact UTC; the server's time counts as later only when it
// is later whether the server lists in UTC or in this machine's local time, so that a clock
// difference never makes a changed file count as already on the server.
bool RemoteTimeIsLater(const SYSTEMTIME& remote, const FILETIME& localWrite);

class CSyncFolderView;

enum class MergeResult {
    Recorded,  // the record now holds the server's copy
    Same,      // ... and the server's copy is the local file's current one: no longer due
    Skipped,   // no record could be formed for the file
    Failed,    // the database could not be written
};

class CRemoteCheckMerge {
public:
    // `localRoot` ends with "/".
    CRemoteCheckMerge(std::string localRoot, std::string databasePath);
    ~CRemoteCheckMerge();
    CRemoteCheckMerge(const CRemoteCheckMerge&) = delete;
    CRemoteCheckMerge& operator=(const CRemoteCheckMerge&) = delete;

    // Opens the database exclusively, creating it when there is none.
    sitedb::DataFileOpen Open();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& DatabasePath() const { return databasePath_; }

    // One remote file: the current item of the last of `levels` (the folders from the remote
    // root down, as the walking worker shows them).
    MergeResult MergeFile(const std::vector<RemoteWalkLevel>& levels);

    // After a complete walk: every record the walk did not see loses remotePresent; it is kept
    // when it has localPresent and its local file exists, else destroyed. Then the site's
    // category counters (only local, modified, only remote) are counted afresh from every
    // record. False when the database could not be read or written.
    bool Reconcile(WebSiteRecord& site);

    // Commits what was written and closes the database; false when the commit failed.
    bool Close();

    uint32_t SameFiles() const { return sameFiles_; }
    // Why the last Failed result or failed Reconcile / Close happened.
    const std::string& LastError() const { return lastError_; }

private:
    struct Choice;
    struct Level;

    bool EnterLevels(const std::vector<RemoteWalkLevel>& levels);
    std::unique_ptr<Level> MakeLevel(const Level* parent, const RemoteWalkLevel& walk);
    void ChooseNames(Level& level, const RemoteWalkLevel& walk);
    // The element of a long-named file known only on the server: its generated name whose
    // record holds this long name, or the first free one; empty when none can be formed.
    std::string GeneratedElement(Level& level, const std::string& longName);
    bool ReconcileFolder(CSyncFolderView& view, WebSiteRecord& site);
    void Fail(const std::string& text);

    const std::string localRoot_;
    const std::string databasePath_;
    tavrin::CExStorage file_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::set<std::string> seen_;  // element path keys of the records the walk wrote
    uint32_t sameFiles_ = 0;
    std::string lastError_;
};

}  // namespace palomir::sync
