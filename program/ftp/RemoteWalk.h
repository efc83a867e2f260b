// What a walk of a remote folder tree sees: one level per folder from the start folder down to
// the folder being listed, each with the entries of its listing and the entry being visited.
// A worker shows its levels to the window while it waits in a sent report, so the window can
// read them without copying.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ftp/FtpItemRecord.h"

namespace palomir {

struct RemoteWalkLevel {
    std::string folder;                // the folder's name in its parent; empty for the start folder
    std::vector<FtpItemRecord> items;  // the listing's usable entries, in listing order
    size_t current = 0;                // the entry being visited
};

// Whether a name from a listing can stand for an entry of the listed folder on this side too:
// not empty, not "." or "..", and without "/", "\" or a zero byte, any of which could make a
// local path or a sync-database path lead somewhere else than into the folder it belongs to.
bool IsSafeRemoteName(const std::string& name);

// A name as the activity log shows it: control characters become "?".
std::string PrintableName(const std::string& name);

}  // namespace palomir
