// Listing one local folder for the scan: the entries a sync database records.
//
// Regular files and folders are listed. A symbolic link to a regular file is listed as a file
// with its target's write time and size (the server gets the content under the link's name);
// a link to a folder is not followed (the scan never loops through links); links that point
// nowhere, and devices, pipes and sockets are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SystemTime.h"

namespace palomir::sync {

struct LocalEntry {
    std::string name;
    bool isFolder = false;
    FILETIME writeTime;  // files: the last-write time
    uint64_t size = 0;   // files: the size in bytes
};

// Lists `folder` (ending with "/") in the order the file system returns the entries, without
// "." and "..". False with `error` set to the errno value when the folder cannot be read.
bool ListLocalFolder(const std::string& folder, std::vector<LocalEntry>& entries, int& error);

}  // namespace palomir::sync
