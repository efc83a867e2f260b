// CExStorage: a stack of entered storages over one compound file.
#include "tavrin/ExStorage.h"

#include "platform/compound/StorageTypes.h"

namespace tavrin {

using namespace palomir::compound;

namespace {

// Only S_OK counts; other success codes count as failure here, unlike the Succeeded checks used
// elsewhere.
bool Ok(palomir::HRESULT hr) { return hr == S_OK; }

}  // namespace

CExStorage::CExStorage() = default;

// Releases every storage still held, including the root.
CExStorage::~CExStorage() { Close(); }

// The root is pushed with an empty name and adds nothing to the path. Each later entry appends its
// name and a backslash, e.g. "a\b\" after entering a then b.
void CExStorage::Push(IStorage* storage, const std::string& name) {
    Entry entry;
    entry.storage = storage;
    entry.parent = m_stack.empty() ? nullptr : m_stack.back().storage;
    entry.enteredName = name;
    m_stack.push_back(entry);
    if (m_stack.size() > 1) m_strPath += name + "\\";
}

bool CExStorage::OpenSSFile(const std::string& strFile, DWORD mode) {
    // Closing first releases any file already open, so one object holds at most one file.
    Close();
    IStorage* root = nullptr;
    if (!Ok(StgOpenStorage(strFile, mode, &root))) return false;
    m_bOpen = true;
    m_strFilename = strFile;
    m_pRoot = root;
    Push(root, {});
    return true;
}

bool CExStorage::CreateSSFile(const std::string& strFile, DWORD mode) {
    Close();
    IStorage* root = nullptr;
    if (!Ok(StgCreateDocfile(strFile, mode, &root))) return false;
    m_bOpen = true;
    m_strFilename = strFile;
    m_pRoot = root;
    Push(root, {});
    return true;
}

// Does nothing while m_bOpen is false, so after Detach the caller's root is not released.
void CExStorage::Close() {
    if (!m_bOpen) return;
    // The entered storages first, the root last: the file closes (and commits) with it.
    while (!m_stack.empty()) {
        m_stack.back().storage->Release();
        m_stack.pop_back();
    }
    m_pRoot = nullptr;
    m_bOpen = false;
    m_strFilename.clear();
    m_strPath.clear();
}

bool CExStorage::CreateStorage(const std::string& strName, bool bEnter, DWORD mode) {
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    IStorage* child = nullptr;
    // The child is created in the storage currently entered, not in the root.
    if (!Ok(current->CreateStorage(strName, mode, &child))) return false;
    if (bEnter) {
        Push(child, strName);
    } else {
        // A child that is not entered is released at once; only entered storages stay on the
        // stack.
        child->Release();
    }
    return true;
}

bool CExStorage::EnterStorage(const std::string& strName, DWORD mode) {
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    IStorage* child = nullptr;
    if (!Ok(current->OpenStorage(strName, mode, &child))) return false;
    Push(child, strName);
    return true;
}

bool CExStorage::ExitStorage() {
    // The root is never popped, so ExitToRoot stops with exactly the root left.
    if (m_stack.size() <= 1) return false;
    // The path loses exactly what entering added (the stored name may differ in case).
    const std::string tail = m_stack.back().enteredName + "\\";
    if (m_strPath.size() >= tail.size() && m_strPath.compare(m_strPath.size() - tail.size(), tail.size(), tail) == 0)
        m_strPath.erase(m_strPath.size() - tail.size());
    m_stack.back().storage->Release();
    m_stack.pop_back();
    return true;
}

void CExStorage::ExitToRoot() {
    while (ExitStorage()) {
    }
}

bool CExStorage::LocateStorage(const std::string& strPath, bool bCreate) {
    // Only an exact string match skips the walk; the same place spelled differently goes back to
    // the root and is entered again.
    if (strPath == m_strPath) return true;
    ExitToRoot();
    size_t begin = 0;
    // Empty pieces from leading, doubled or trailing backslashes are skipped, so "\a\\b\" enters a
    // then b. The loop ends when begin passes the end.
    while (begin <= strPath.size()) {
        size_t end = strPath.find('\\', begin);
        if (end == std::string::npos) end = strPath.size();
        const std::string piece = strPath.substr(begin, end - begin);
        begin = end + 1;
        if (piece.empty()) continue;
        if (EnterStorage(piece, kStgModeOpen)) continue;
        // On failure the object stays in the deepest storage entered so far, not at the root.
        if (!bCreate || !CreateStorage(piece, true, kStgModeCreate)) return false;
    }
    return true;
}

BOOL CExStorage::DestroyElement(const std::string& strName) {
    IStorage* current = GetCurrentStg();
    return current && Ok(current->DestroyElement(strName));
}

BOOL CExStorage::RenameElement(const std::string& strOld, const std::string& strNew) {
    IStorage* current = GetCurrentStg();
    return current && Ok(current->RenameElement(strOld, strNew));
}

BOOL CExStorage::SetElementTimes(const std::string& strName, const FILETIME* pCreated, const FILETIME* pAccessed,
                                 const FILETIME* pModified) {
    IStorage* current = GetCurrentStg();
    return current && Succeeded(current->SetElementTimes(strName, pCreated, pAccessed, pModified));
}

bool CExStorage::CreateStream(const std::string& strName, const void* pData, ULONG cb, ULONG* pcbWritten,
                              DWORD mode) {
    if (pcbWritten) *pcbWritten = 0;
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    RefPtr<IStream> stream;
    // RefPtr releases the stream on every return path.
    if (!Ok(current->CreateStream(strName, mode, stream.Put()))) return false;
    // A stream whose bytes could not be written is reported as a failure, not as created.
    if (Failed(stream->SetSize(cb))) return false;
    return Succeeded(stream->Write(pData, cb, pcbWritten));
}

bool CExStorage::GetStream(const std::string& strName, void* pData, ULONG cb, ULONG* pcbRead, DWORD mode) {
    return ReadStream(strName, pData, cb, 0, pcbRead, mode);
}

bool CExStorage::ReadStream(const std::string& strName, void* pData, ULONG cb, UINT nOffset, ULONG* pcbRead,
                            DWORD mode) {
    if (pcbRead) *pcbRead = 0;
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    RefPtr<IStream> stream;
    if (!Ok(current->OpenStream(strName, mode, stream.Put()))) return false;
    // The seek happens only for a non-zero offset; offset 0 reads from the start.
    if (nOffset != 0 && Failed(stream->Seek(int64_t(nOffset), STREAM_SEEK_SET, nullptr))) return false;
    return Succeeded(stream->Read(pData, cb, pcbRead));
}

BOOL CExStorage::SetStream(const std::string& strName, const void* pData, ULONG cb, ULONG nOffset, BOOL bSetSize,
                           BOOL bCreate, ULONG* pcbWritten, DWORD mode) {
    if (pcbWritten) *pcbWritten = 0;
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    RefPtr<IStream> stream;
    if (!Ok(current->OpenStream(strName, mode, stream.Put()))) {
        // A new stream is written from its start, so nOffset and bSetSize do not apply on this
        // path.
        return bCreate ? CreateStream(strName, pData, cb, pcbWritten, kStgModeCreate) : false;
    }
    // The size becomes offset plus count, which cuts off data beyond the written range or extends
    // the stream up to it.
    if (bSetSize && Failed(stream->SetSize(uint64_t(nOffset) + cb))) return false;
    if (Failed(stream->Seek(int64_t(nOffset), STREAM_SEEK_SET, nullptr))) return false;
    return Succeeded(stream->Write(pData, cb, pcbWritten));
}

bool CExStorage::AppendStream(const std::string& strName, const void* pData, ULONG cb, ULONG* pcbWritten, bool bCreate,
                              DWORD mode) {
    if (pcbWritten) *pcbWritten = 0;
    IStorage* current = GetCurrentStg();
    if (!current) return false;
    RefPtr<IStream> stream;
    if (!Ok(current->OpenStream(strName, mode, stream.Put()))) {
        return bCreate && CreateStream(strName, pData, cb, pcbWritten, kStgModeCreate);
    }
    // Seeking to the end first makes every write go after the existing bytes.
    if (Failed(stream->Seek(0, STREAM_SEEK_END, nullptr))) return false;
    return Succeeded(stream->Write(pData, cb, pcbWritten));
}

// Names come from Stat, so they are the stored names. A separator follows each level, the root
// included, so the result always ends with one.
std::string CExStorage::GetPath(const std::string& strSeparator) const {
    std::string path;
    for (const Entry& entry : m_stack) {
        STATSTG status;
        // If Stat fails, that level contributes only its separator.
        if (Succeeded(entry.storage->Stat(&status))) path += status.name;
        path += strSeparator;
    }
    return path;
}

IStorage* CExStorage::Attach(IStorage* pStorage) {
    ExitToRoot();
    IStorage* previous = m_pRoot;
    // The stack is cleared without Release, so the reference to the previous root passes to the
    // caller with the returned pointer.
    m_stack.clear();  // the previous root's reference goes to the caller
    m_pRoot = pStorage;
    m_bOpen = pStorage != nullptr;
    m_strFilename.clear();
    m_strPath.clear();
    // The attached storage becomes the new root and is released by Close or the destructor, unless
    // it is detached again.
    if (pStorage) Push(pStorage, {});
    return previous;
}

IStorage* CExStorage::Detach() {
    // Leaves only the root, then hands it back unreleased. With m_bOpen false, the later Close
    // does nothing.
    ExitToRoot();
    IStorage* root = m_pRoot;
    m_stack.clear();
    m_pRoot = nullptr;
    m_bOpen = false;
    m_strFilename.clear();
    m_strPath.clear();
    return root;
}

}  // namespace tavrin
