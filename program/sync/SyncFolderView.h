// One folder of a sync site seen from both sides: the folder's storage in the sync database and
// the local folder it stands for, with the element each local entry is stored under (named as
// the local scan names them, ElementNaming.h). The commands that work on files of the sync list
// (marks, rename, delete) and the remote check's reconciliation find records and local files
// through it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/compound/Storage.h"
#include "sync/ElementNaming.h"
#include "sync/LocalFolder.h"

namespace palomir::sync {

class CSyncFolderView {
public:
    // `storage` stays owned by the caller (or by the parent view); `localPath` ends with "/" and
    // is empty when the folder has no local counterpart; `elementPath` is the storage's path
    // ("A\B\", "" for the root).
    CSyncFolderView(compound::IStorage* storage, std::string localPath, std::string elementPath);

    // Enumerates the storage and lists the local folder; false when the storage cannot be read
    // (a local folder that cannot be listed counts as empty).
    bool Load();

    compound::IStorage* Storage() const { return storage_; }
    const std::string& LocalPath() const { return localPath_; }
    const std::string& ElementPath() const { return elementPath_; }
    const std::vector<compound::STATSTG>& Elements() const { return elements_; }

    // The local entry an element stands for, or null.
    const LocalEntry* LocalEntryOf(const std::string& element) const;
    // The element of the entry named `name`: a local entry's element, else an element whose
    // record keeps `name` as its long name, else the element of that name. Empty when there is
    // none; `isStorage` tells which kind it is.
    std::string ElementOf(const std::string& name, bool* isStorage = nullptr) const;
    // The element the entry `name` gets by the scan's rule among this folder's local entries
    // and elements, whether or not it exists yet.
    ElementChoice ChoiceFor(const std::string& name, bool isFolder) const;
    // The type of an element (STGTY_STREAM, STGTY_STORAGE), 0 when there is none.
    int TypeOf(const std::string& element) const;
    // The name a file of this folder has locally: the local entry's name, else the long name
    // kept after the record, else the element name.
    std::string LocalNameOf(const std::string& element) const;

    // The view of a child storage (opened in place); nothing when it cannot be opened.
    std::optional<CSyncFolderView> Child(const std::string& element) const;

    // Releases the child storage this view opened itself.
    ~CSyncFolderView();
    CSyncFolderView(CSyncFolderView&& other) noexcept;
    CSyncFolderView& operator=(CSyncFolderView&&) = delete;
    CSyncFolderView(const CSyncFolderView&) = delete;
    CSyncFolderView& operator=(const CSyncFolderView&) = delete;

private:
    compound::IStorage* storage_;
    bool owned_ = false;
    std::string localPath_;
    std::string elementPath_;
    std::vector<compound::STATSTG> elements_;
    std::vector<LocalEntry> local_;
    std::vector<ElementChoice> choices_;  // one per local entry
};

// The elements of a storage as ChooseElementNames takes them, and the reader it asks for the
// long name kept after a record.
std::vector<ExistingElement> ExistingOf(const std::vector<compound::STATSTG>& elements);
LongNameReader ReaderOf(compound::IStorage* storage);

// The view of the folder `relative` ("a/b/" in local names, "" for the root) of the database
// whose root storage is `root` and whose local root is `localRoot`; nothing when a folder on
// the way has no storage.
std::optional<CSyncFolderView> OpenSyncFolder(compound::IStorage* root, const std::string& localRoot,
                                              const std::string& relative);

}  // namespace palomir::sync
