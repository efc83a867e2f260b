// Compound files (OLE structured storage) on Linux: storages and streams with the interface
// shape of the system's structured-storage API, on our own reader and in-place writer of the
// Compound File Binary format.
//
// A file opened here stays consistent across crashes: changes collect in memory (and, when
// large, in the file under the protection of a rollback journal) and reach the file as one
// atomic step at Commit, or when the last object of the file is released. See Journal.cpp.
//
// Objects are reference counted like COM objects: whoever receives one from Create*/Open*
// owns one reference and calls Release(). RefPtr does that automatically.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/compound/StorageTypes.h"

namespace palomir::compound {

class FileSystem;

class IUnknownLike {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknownLike() = default;
};

class IStream : public IUnknownLike {
public:
    // Reads up to cb bytes at the current position; fewer only at the end of the stream.
    virtual HRESULT Read(void* data, ULONG cb, ULONG* pcbRead) = 0;
    // Writes cb bytes at the current position, growing the stream when needed.
    virtual HRESULT Write(const void* data, ULONG cb, ULONG* pcbWritten) = 0;
    // Moves the position (STREAM_SEEK_*); a position past the end is allowed.
    virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t newSize) = 0;
    virtual HRESULT Stat(STATSTG* status) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
};

class IStorage : public IUnknownLike {
public:
    // Element names are UTF-8; at most 31 UTF-16 code units; "/", "\", ":" and "!" are refused
    // with STG_E_INVALIDNAME. Matching ignores case as the format defines it.
    virtual HRESULT CreateStream(const std::string& name, DWORD mode, IStream** out) = 0;
    virtual HRESULT OpenStream(const std::string& name, DWORD mode, IStream** out) = 0;
    virtual HRESULT CreateStorage(const std::string& name, DWORD mode, IStorage** out) = 0;
    virtual HRESULT OpenStorage(const std::string& name, DWORD mode, IStorage** out) = 0;
    virtual HRESULT DestroyElement(const std::string& name) = 0;
    virtual HRESULT RenameElement(const std::string& oldName, const std::string& newName) = 0;
    // Null times stay unchanged. An empty name means this storage itself. Only storages keep
    // times (the format has no place for a stream's); for a stream the call succeeds.
    virtual HRESULT SetElementTimes(const std::string& name, const FILETIME* created, const FILETIME* accessed,
                                    const FILETIME* modified) = 0;
    // The status of every child, in the format's name order.
    virtual HRESULT EnumElements(std::vector<STATSTG>* elements) = 0;
    // The root storage reports the file's full path as its name.
    virtual HRESULT Stat(STATSTG* status) = 0;
    virtual HRESULT SetClass(const uint8_t clsid[16]) = 0;
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    // Makes every change to the file so far durable, atomically.
    virtual HRESULT Commit(DWORD flags) = 0;
    // Why the last failed call on this file failed, in words (empty when nothing failed).
    virtual std::string LastErrorText() = 0;
};

// Options of StgCreateDocfile and StgOpenStorage; the defaults suit the program.
struct StorageOptions {
    FileSystem* fileSystem = nullptr;  // null: the real file system
    // Sector size of a new file: 512 (version 3, what the system writes) or 4096 (version 4).
    uint32_t sectorSize = 512;
    // Changed sectors kept in memory before they are written to the file (under the journal)
    // ahead of the commit.
    size_t dirtyCacheLimit = size_t(8) << 20;
    // Memory for caching the file's bytes as they are read (64 KiB chunks; 0: no cache).
    size_t readCacheLimit = size_t(2) << 20;
};

// Creates a compound file (mode needs write access; with STGM_CREATE an existing file is
// replaced, atomically; without it an existing file gives STG_E_FILEALREADYEXISTS).
// `reason`, when given, receives a description of a failure.
HRESULT StgCreateDocfile(const std::string& path, DWORD mode, IStorage** root, const StorageOptions& options = {},
                         std::string* reason = nullptr);
// Opens a compound file. A second open of a file held with exclusive sharing fails with
// STG_E_SHAREVIOLATION, from this process or another.
HRESULT StgOpenStorage(const std::string& path, DWORD mode, IStorage** root, const StorageOptions& options = {},
                       std::string* reason = nullptr);
// True when the file starts with the compound-file signature.
bool StgIsStorageFile(const std::string& path, FileSystem* fileSystem = nullptr);

// Holds one reference to a storage object and releases it when it goes.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    // Takes over a reference the caller owns.
    explicit RefPtr(T* owned) : p_(owned) {}
    RefPtr(const RefPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    RefPtr& operator=(RefPtr other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~RefPtr() { Reset(); }

    void Reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // For out-parameters: releases what is held and hands out the slot.
    T** Put() {
        Reset();
        return &p_;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace palomir::compound
