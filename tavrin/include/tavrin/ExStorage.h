// CExStorage: path-oriented access to one compound file.
//
// One object opens one compound file and keeps a stack of the storages it has entered, like a
// current directory; streams are read and written whole or in part by name in the current
// storage, each call opening and releasing the stream. Storage paths are storage names joined
// by "\" from the root; names are UTF-8. Every failure is a false result; nothing throws.
//
// Modes are the structured-storage flags passed through unchanged; the program uses
//   0x12   (read/write, exclusive)          opening a file, entering storages, writing in place
//   0x1012 (create, read/write, exclusive)  creating a file, storage or stream, replacing one
//   0x10   (read, exclusive)                reading streams
// An open file is locked: a second open of it, from this process or another, fails until the
// object closes it. Changes become durable and atomic when the file is closed (or committed
// through GetCurrentStg()->Commit).
#pragma once

#include <string>
#include <vector>

#include "platform/compound/Storage.h"

namespace tavrin {

using palomir::BOOL;
using palomir::DWORD;
using palomir::FILETIME;
using palomir::UINT;
using palomir::ULONG;
using palomir::compound::IStorage;

inline constexpr DWORD kStgModeOpen = 0x12;
inline constexpr DWORD kStgModeCreate = 0x1012;
inline constexpr DWORD kStgModeRead = 0x10;

class CExStorage {
public:
    CExStorage();
    virtual ~CExStorage();
    CExStorage(const CExStorage&) = delete;
    CExStorage& operator=(const CExStorage&) = delete;

    // Closes any open file, then opens `strFile`; true on success (the root is then current).
    bool OpenSSFile(const std::string& strFile, DWORD mode = kStgModeOpen);
    // Closes any open file, then creates `strFile` (0x1012 replaces an existing file).
    bool CreateSSFile(const std::string& strFile, DWORD mode = kStgModeCreate);
    // Leaves every storage and releases the file (committing its changes).
    void Close();
    bool IsOpen() const { return m_bOpen; }
    std::string GetFilename() const { return m_strFilename; }

    // The root and the current storage (no new reference).
    IStorage* GetRootStorage() const { return m_pRoot; }
    IStorage* GetCurrentStg() const { return m_stack.empty() ? nullptr : m_stack.back().storage; }
    IStorage* GetCurrentStorage() const { return GetCurrentStg(); }
    // The names of the storages entered below the root, each followed by "\" ("" at the root).
    const std::string& GetCurrentPath() const { return m_strPath; }

    bool CreateStorage(const std::string& strName, bool bEnter = true, DWORD mode = kStgModeCreate);
    bool EnterStorage(const std::string& strName, DWORD mode = kStgModeOpen);
    // Returns to the storage the current one was entered from; false at the root.
    bool ExitStorage();
    // Makes the storage at `strPath` ("A\B\" or "A\B") current, creating missing storages when
    // `bCreate`. A path equal to the current path returns true at once.
    bool LocateStorage(const std::string& strPath, bool bCreate);

    BOOL DestroyElement(const std::string& strName);
    BOOL RenameElement(const std::string& strOld, const std::string& strNew);
    // Null times stay unchanged; the format keeps times for storages only.
    BOOL SetElementTimes(const std::string& strName, const FILETIME* pCreated, const FILETIME* pAccessed,
                         const FILETIME* pModified);

    // Creates the stream (mode 0x1012 replaces one of that name) holding exactly the cb bytes.
    bool CreateStream(const std::string& strName, const void* pData, ULONG cb, ULONG* pcbWritten = nullptr,
                      DWORD mode = kStgModeCreate);
    // Reads up to cb bytes from the start of the stream.
    bool GetStream(const std::string& strName, void* pData, ULONG cb, ULONG* pcbRead = nullptr,
                   DWORD mode = kStgModeRead);
    // Reads up to cb bytes from nOffset (an offset past the end reads 0 bytes and succeeds).
    bool ReadStream(const std::string& strName, void* pData, ULONG cb, UINT nOffset, ULONG* pcbRead = nullptr,
                    DWORD mode = kStgModeRead);
    // Writes cb bytes at nOffset of an existing stream; with bSetSize its size becomes
    // nOffset + cb first. A missing stream is created with the bytes (from offset 0) when
    // bCreate, else the call fails.
    BOOL SetStream(const std::string& strName, const void* pData, ULONG cb, ULONG nOffset = 0, BOOL bSetSize = 0,
                   BOOL bCreate = 0, ULONG* pcbWritten = nullptr, DWORD mode = kStgModeOpen);
    // Writes cb bytes at the end of the stream; a missing stream is created when bCreate.
    bool AppendStream(const std::string& strName, const void* pData, ULONG cb, ULONG* pcbWritten = nullptr,
                      bool bCreate = true, DWORD mode = kStgModeOpen);

    // The names of every storage in the stack, the root first (the root's name is the file's
    // full path), each followed by strSeparator.
    std::string GetPath(const std::string& strSeparator) const;

    // Makes pStorage (whose reference the object takes over) the root and current storage,
    // without a file; returns the previous root, whose reference passes to the caller.
    IStorage* Attach(IStorage* pStorage);
    // Returns to the root and hands the root (with its reference) to the caller; the object is
    // closed afterwards.
    IStorage* Detach();

private:
    struct Entry {
        IStorage* storage = nullptr;
        IStorage* parent = nullptr;  // the storage it was entered from; null for the root
        std::string enteredName;     // the name appended to the current path when entered
    };

    void Push(IStorage* storage, const std::string& name);
    void ExitToRoot();

    bool m_bOpen = false;
    std::string m_strFilename;
    IStorage* m_pRoot = nullptr;
    std::vector<Entry> m_stack;  // the root's entry first, the current storage's last
    std::string m_strPath;
};

}  // namespace tavrin
