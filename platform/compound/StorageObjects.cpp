// The storage and stream objects handed to callers, and the functions that open and create
// compound files.
#include <atomic>

#include "CompoundFile.h"
#include "platform/compound/CompoundInfo.h"
#include "platform/compound/ElementName.h"

namespace palomir::compound {
namespace {

// Converts a name given for a lookup. It rejects invalid UTF-8, an empty name, and a name longer
// than kMaxNameUnits UTF-16 units.
HRESULT LookupName(const std::string& utf8, std::u16string* name) {
    if (!Utf8ToUtf16(utf8, *name) || name->empty() || name->size() > kMaxNameUnits) return STG_E_INVALIDNAME;
    return S_OK;
}

// Access of a child element: read or write; writing needs a writable parent.
HRESULT ChildAccess(DWORD mode, bool parentWritable, bool* writable) {
    // The low two bits of `mode` carry the access; the value 3 is refused. Any access other than
    // STGM_READ makes the child writable. Example: read-write access asked of a read-only parent
    // gives STG_E_ACCESSDENIED.
    const DWORD access = mode & 3;
    if (access == 3) return STG_E_INVALIDFLAG;
    *writable = access != STGM_READ;
    if (*writable && !parentWritable) return STG_E_ACCESSDENIED;
    return S_OK;
}

// Storages report a size of 0. The entry's tick times are converted to FILETIME.
STATSTG StatusOf(const DirEntry& entry) {
    STATSTG status;
    status.name = Utf16ToUtf8(entry.Name());
    status.type = entry.IsStream() ? STGTY_STREAM : STGTY_STORAGE;
    status.size = entry.IsStream() ? entry.size : 0;
    status.ctime = TicksToFileTime(entry.created);
    status.mtime = TicksToFileTime(entry.modified);
    std::copy(entry.clsid, entry.clsid + 16, status.clsid);
    status.stateBits = entry.stateBits;
    return status;
}

// State shared by the stream and storage handles. The shared pointer keeps the CompoundFile alive
// as long as any handle on it exists.
class ObjectBase {
protected:
    // Members are initialised in declaration order, so file_ is already set when generation_ is
    // read through it. Alive later compares this saved generation with the current one.
    ObjectBase(std::shared_ptr<CompoundFile> file, uint32_t sid, bool writable)
        : file_(std::move(file)), sid_(sid), generation_(file_->Generation(sid)), writable_(writable) {}

    // An object whose element was destroyed (or whose file failed) no longer works.
    HRESULT Alive() const { return file_->Generation(sid_) == generation_ ? S_OK : STG_E_REVERTED; }

    std::shared_ptr<CompoundFile> file_;
    uint32_t sid_;
    uint32_t generation_;
    bool writable_;
    // Starts at 1: the code that creates an object holds its first reference. The counter is
    // atomic, so AddRef and Release count correctly from several threads.
    std::atomic<ULONG> references_{1};
};

class StreamObject final : public IStream, private ObjectBase {
public:
    StreamObject(std::shared_ptr<CompoundFile> file, uint32_t sid, bool writable)
        : ObjectBase(std::move(file), sid, writable) {}

    ULONG AddRef() override { return ++references_; }
    // Returns the local `left`, because the member must not be read after `delete this`.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // The position moves by the bytes actually read even when ReadStream fails, so a partial read
    // is not read again.
    HRESULT Read(void* data, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!data && cb) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        size_t got = 0;
        const HRESULT hr = file_->ReadStream(sid_, position_, data, cb, &got);
        position_ += got;
        if (pcbRead) *pcbRead = ULONG(got);
        return hr;
    }

    // Unlike Read, the position moves only on success, and then by the whole `cb`.
    HRESULT Write(const void* data, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!data && cb) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        const HRESULT hr = file_->WriteStream(sid_, position_, data, cb);
        if (Failed(hr)) return hr;
        position_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    // STREAM_SEEK_END measures from the stream's current size. Any result below 0 or above
    // INT64_MAX is refused and leaves the position unchanged. Example: at position 10, a move of
    // -20 from STREAM_SEEK_CUR gives STG_E_INVALIDFUNCTION. A position past the end is allowed.
    HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        const DirEntry* entry = nullptr;
        if (HRESULT hr = file_->GetEntry(sid_, &entry); Failed(hr)) return hr;
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = int64_t(position_); break;
            case STREAM_SEEK_END: base = int64_t(entry->size); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) return STG_E_INVALIDFUNCTION;
        position_ = uint64_t(base + move);
        if (newPosition) *newPosition = position_;
        return S_OK;
    }

    HRESULT SetSize(uint64_t newSize) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        return file_->SetStreamSize(sid_, newSize);
    }

    // A stream's Stat reports both of its times as zero.
    HRESULT Stat(STATSTG* status) override {
        if (!status) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        const DirEntry* entry = nullptr;
        if (HRESULT hr = file_->GetEntry(sid_, &entry); Failed(hr)) return hr;
        *status = StatusOf(*entry);
        status->mtime = status->ctime = FILETIME{};
        return S_OK;
    }

    // Commits the whole compound file, not only this stream; the flags are ignored.
    HRESULT Commit(DWORD) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        return file_->Commit();
    }

private:
    uint64_t position_ = 0;
};

class StorageObject final : public IStorage, private ObjectBase {
public:
    StorageObject(std::shared_ptr<CompoundFile> file, uint32_t sid, bool writable)
        : ObjectBase(std::move(file), sid, writable) {}

    CompoundFile& file() { return *file_; }

    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Each create or open first resolves a Found, then Make wraps it in a new object of the right
    // kind.
    HRESULT CreateStream(const std::string& name, DWORD mode, IStream** out) override {
        return Make<StreamObject>(CreateElement(name, mode, kTypeStream), out);
    }
    HRESULT CreateStorage(const std::string& name, DWORD mode, IStorage** out) override {
        return Make<StorageObject>(CreateElement(name, mode, kTypeStorage), out);
    }
    HRESULT OpenStream(const std::string& name, DWORD mode, IStream** out) override {
        return Make<StreamObject>(OpenElement(name, mode, kTypeStream), out);
    }
    HRESULT OpenStorage(const std::string& name, DWORD mode, IStorage** out) override {
        return Make<StorageObject>(OpenElement(name, mode, kTypeStorage), out);
    }

    HRESULT DestroyElement(const std::string& name) override {
        std::u16string units;
        if (HRESULT hr = Prepare(name, &units, true); Failed(hr)) return hr;
        return file_->DestroyChild(sid_, units);
    }

    // The old name must exist and passes the full LookupName checks. The new name is only
    // converted here, so any length check is left to RenameChild.
    HRESULT RenameElement(const std::string& oldName, const std::string& newName) override {
        std::u16string oldUnits, newUnits;
        if (HRESULT hr = Prepare(oldName, &oldUnits, true); Failed(hr)) return hr;
        if (!Utf8ToUtf16(newName, newUnits)) return STG_E_INVALIDNAME;
        return file_->RenameChild(sid_, oldUnits, newUnits);
    }

    // An empty name targets this storage itself. The access-time argument is ignored.
    HRESULT SetElementTimes(const std::string& name, const FILETIME* created, const FILETIME*,
                            const FILETIME* modified) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        uint32_t target = sid_;
        if (!name.empty()) {
            std::u16string units;
            if (HRESULT hr = Prepare(name, &units, true); Failed(hr)) return hr;
            if (HRESULT hr = file_->FindChild(sid_, units, &target); Failed(hr)) return hr;
        }
        return file_->SetTimes(target, created, modified);
    }

    // The output is cleared first. If a failure happens part-way through the children, the vector
    // keeps the entries gathered before it.
    HRESULT EnumElements(std::vector<STATSTG>* elements) override {
        if (!elements) return STG_E_INVALIDPOINTER;
        elements->clear();
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        std::vector<uint32_t> children;
        if (HRESULT hr = file_->ListChildren(sid_, &children); Failed(hr)) return hr;
        elements->reserve(children.size());
        for (uint32_t child : children) {
            const DirEntry* entry = nullptr;
            if (HRESULT hr = file_->GetEntry(child, &entry); Failed(hr)) return hr;
            elements->push_back(StatusOf(*entry));
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* status) override {
        if (!status) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        const DirEntry* entry = nullptr;
        if (HRESULT hr = file_->GetEntry(sid_, &entry); Failed(hr)) return hr;
        *status = StatusOf(*entry);
        // The root entry (sid 0) reports the file's full path as its name.
        if (sid_ == 0) status->name = file_->fullPath();
        return S_OK;
    }

    HRESULT SetClass(const uint8_t clsid[16]) override {
        if (!clsid) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        return file_->SetClass(sid_, clsid);
    }

    HRESULT SetStateBits(DWORD bits, DWORD mask) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        return file_->SetStateBits(sid_, bits, mask);
    }

    HRESULT Commit(DWORD) override {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        return file_->Commit();
    }

    std::string LastErrorText() override { return file_->lastError(); }

private:
    // Checks run in a fixed order: liveness, then write access when needed, then the name.
    HRESULT Prepare(const std::string& name, std::u16string* units, bool needWrite) {
        if (HRESULT hr = Alive(); Failed(hr)) return hr;
        if (needWrite && !writable_) return STG_E_ACCESSDENIED;
        return LookupName(name, units);
    }

    // The element a create or open found: its entry and whether it may be written.
    struct Found {
        HRESULT result = S_OK;
        uint32_t sid = 0;
        bool writable = false;
    };

    // `*out` is nulled before the result is checked, so any failure leaves it null. The new object
    // shares this storage's file.
    template <class Object, class Interface>
    HRESULT Make(const Found& found, Interface** out) {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (Failed(found.result)) return found.result;
        *out = new Object(file_, found.sid, found.writable);
        return S_OK;
    }

    // Creating needs this storage to be writable. Because writable_ is then true, ChildAccess can
    // only fail here on the invalid access value 3. Whether STGM_CREATE is set is passed on to
    // CreateChild.
    Found CreateElement(const std::string& name, DWORD mode, uint8_t type) {
        Found found;
        if (Failed(found.result = Alive())) return found;
        if (!writable_) return Found{STG_E_ACCESSDENIED};
        if (Failed(found.result = ChildAccess(mode, writable_, &found.writable))) return found;
        std::u16string units;
        if (!Utf8ToUtf16(name, units)) return Found{STG_E_INVALIDNAME};
        found.result = file_->CreateChild(sid_, units, type, (mode & STGM_CREATE) != 0, &found.sid);
        return found;
    }

    // STGM_CREATE is refused when opening. An element of the other type counts as not found:
    // opening a storage's name as a stream gives STG_E_FILENOTFOUND.
    Found OpenElement(const std::string& name, DWORD mode, uint8_t type) {
        Found found;
        if (mode & STGM_CREATE) return Found{STG_E_INVALIDFLAG};
        if (Failed(found.result = ChildAccess(mode, writable_, &found.writable))) return found;
        // Reuses lookupName_'s buffer rather than building a fresh string for each open.
        if (Failed(found.result = Prepare(name, &lookupName_, false))) return found;
        if (Failed(found.result = file_->FindChild(sid_, lookupName_, &found.sid))) return found;
        const DirEntry* entry = nullptr;
        if (Failed(found.result = file_->GetEntry(found.sid, &entry))) return found;
        const bool matches = type == kTypeStream ? entry->IsStream() : entry->IsStorage();
        if (!matches) found.result = STG_E_FILENOTFOUND;
        return found;
    }

    // The name of the element being opened, kept to reuse its memory: opening the streams of
    // a storage one after another is the common pattern.
    std::u16string lookupName_;
};

}  // namespace

// Always hands back the root (sid 0) as writable, since a newly created file is open for writing.
HRESULT StgCreateDocfile(const std::string& path, DWORD mode, IStorage** root, const StorageOptions& options,
                         std::string* reason) {
    if (!root) return STG_E_INVALIDPOINTER;
    *root = nullptr;
    std::shared_ptr<CompoundFile> file;
    if (HRESULT hr = CompoundFile::Create(path, mode, options, &file, reason); Failed(hr)) return hr;
    *root = new StorageObject(std::move(file), 0, true);
    return S_OK;
}

HRESULT StgOpenStorage(const std::string& path, DWORD mode, IStorage** root, const StorageOptions& options,
                       std::string* reason) {
    if (!root) return STG_E_INVALIDPOINTER;
    *root = nullptr;
    std::shared_ptr<CompoundFile> file;
    if (HRESULT hr = CompoundFile::Open(path, mode, options, &file, reason); Failed(hr)) return hr;
    // Read before the move on the next line empties `file`.
    const bool writable = file->writable();
    *root = new StorageObject(std::move(file), 0, writable);
    return S_OK;
}

// Opens with default flags and answers true only when at least 8 bytes can be read and they equal
// kSignature. A failure to open or read, or a file shorter than 8 bytes, gives false.
bool StgIsStorageFile(const std::string& path, FileSystem* fileSystem) {
    FileSystem& files = fileSystem ? *fileSystem : PosixFileSystem();
    std::unique_ptr<FileHandle> handle;
    if (files.Open(path, OpenFlags{}, &handle)) return false;
    uint8_t signature[8];
    size_t got = 0;
    return handle->ReadAt(0, signature, 8, &got) == 0 && got == 8 && std::equal(signature, signature + 8, kSignature);
}

// Only storages made in this file can be inspected; any other IStorage gives STG_E_INVALIDPOINTER.
// No liveness check is made.
HRESULT GetCompoundFileInfo(IStorage* storage, CompoundFileInfo* info) {
    auto* object = dynamic_cast<StorageObject*>(storage);
    if (!object || !info) return STG_E_INVALIDPOINTER;
    CompoundFile& file = object->file();
    const CompoundFile::Usage usage = file.GetUsage();
    info->majorVersion = file.majorVersion();
    info->sectorSize = file.sectorSize();
    info->sectors = usage.sectors;
    info->freeSectors = usage.freeSectors;
    info->directoryEntries = usage.directoryEntries;
    info->miniSectors = usage.miniSectors;
    info->note = file.openNote();
    return S_OK;
}

// Returns S_OK whatever the check finds: the caller must look in `problems`.
HRESULT CheckCompoundFile(IStorage* storage, std::vector<std::string>* problems) {
    auto* object = dynamic_cast<StorageObject*>(storage);
    if (!object || !problems) return STG_E_INVALIDPOINTER;
    object->file().CheckStructure(problems);
    return S_OK;
}

}  // namespace palomir::compound
