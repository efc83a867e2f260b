// CExFileInfo: one file or folder found on disk (path, attributes, size, times) that can sum
// its content incrementally, with cancellation: a 32-bit additive checksum and a CRC-32.
// CExFileInfoArray: such records filled from a folder tree, optionally kept sorted.
//
// Attributes use the Windows bits where Linux has a meaning for them:
//   0x10 directory; 0x20 archive (every regular file, as Windows shows new and changed files);
//   0x01 read-only (the owner has no write permission); 0x02 hidden (the name starts with ".");
//   0x04 system (a device, pipe or socket); 0x400 reparse point (a symbolic link; the other bits
//   and the size describe its target, or the link itself when the target is missing).
// Paths use "/"; a folder path ends with "/". Sizes and positions are 64-bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What a directory scan found about one entry (the stand-in for the system's find data).
struct ExFindData {
    std::string name;  // the entry's name, without folder
    uint32_t attributes = 0;
    uint64_t size = 0;
    std::time_t creationTime = 0;  // birth time where the file system keeps one, else write time
    std::time_t lastAccessTime = 0;
    std::time_t lastWriteTime = 0;
};

// Looks a path up on disk (following a symbolic link). False when it does not exist.
bool ExFindFile(const std::string& strPath, ExFindData& data);

class CExFileInfo {
public:
    static constexpr uint32_t kReadOnly = 0x1;
    static constexpr uint32_t kHidden = 0x2;
    static constexpr uint32_t kSystem = 0x4;
    static constexpr uint32_t kDirectory = 0x10;
    static constexpr uint32_t kArchive = 0x20;
    static constexpr uint32_t kTemporary = 0x100;
    static constexpr uint32_t kReparsePoint = 0x400;
    static constexpr uint32_t kCompressed = 0x800;

    // The abort flag another thread may set, and the progress counter it may read.
    using AbortFlag = const std::atomic<int>;
    using Counter = std::atomic<uint64_t>;

    // path = strDir (ending with "/") + the found name; attributes, size and times from pData;
    // user value = lParam. Both sum positions become 0; the sums themselves are kept, so start
    // a fresh computation with bReset.
    void Create(const ExFindData* pData, const std::string& strDir, long lParam);
    // Looks strPath up; when found, as above with the folder part of strPath. When not found
    // the record is unchanged and the result is false.
    bool Create(const std::string& strPath, long lParam);

    const std::string& GetFilePath() const { return m_strPath; }
    std::string GetFileDrive() const { return std::string(); }  // Linux paths have no drive
    std::string GetFileDir() const;    // the folder, ending with "/"
    std::string GetFileTitle() const;  // the name without its extension
    std::string GetFileExt() const;    // the extension with its dot, or empty
    std::string GetFileRoot() const { return GetFileDrive() + GetFileDir(); }
    std::string GetFileName() const { return GetFileTitle() + GetFileExt(); }
    uint32_t GetLength() const { return static_cast<uint32_t>(m_uhSize); }
    uint64_t GetLength64() const { return m_uhSize; }
    uint32_t GetAttributes() const { return m_dwAttributes; }
    std::time_t GetCreationTime() const { return m_tCreation; }
    std::time_t GetLastAccessTime() const { return m_tLastAccess; }
    std::time_t GetLastWriteTime() const { return m_tLastWrite; }
    long GetUserValue() const { return m_lParam; }

    uint32_t IsReadOnly() const { return m_dwAttributes & kReadOnly; }
    uint32_t IsHidden() const { return m_dwAttributes & kHidden; }
    uint32_t IsSystem() const { return m_dwAttributes & kSystem; }
    uint32_t IsDirectory() const { return m_dwAttributes & kDirectory; }
    uint32_t IsArchived() const { return m_dwAttributes & kArchive; }
    uint32_t IsTemporary() const { return m_dwAttributes & kTemporary; }
    uint32_t IsCompressed() const { return m_dwAttributes & kCompressed; }

    // The sum of the content's 4-byte little-endian words (a last 1 to 3 bytes count as a
    // short word), up to uhUpto rounded up to a multiple of 4 (the whole file when 0 or beyond
    // its size). Continues where the last call stopped unless bReset. Setting *pbAbort stops
    // between chunks; *pnProgress grows by the bytes summed.
    uint32_t GetChecksum(uint64_t uhUpto = 0, bool bReset = false, AbortFlag* pbAbort = nullptr,
                         Counter* pnProgress = nullptr);
    // The same for the CRC-32: the running register while the end of the file is not reached,
    // the final (complemented) CRC-32 once it is.
    uint32_t GetCRC(uint64_t uhUpto = 0, bool bReset = false, AbortFlag* pbAbort = nullptr,
                    Counter* pnProgress = nullptr);

private:
    // The end of the range a sum covers for the caller's limit.
    uint64_t SumLimit(uint64_t uhUpto) const;

    long m_lParam = 0;
    std::string m_strPath;
    uint32_t m_dwAttributes = 0xFFFFFFFF;
    uint64_t m_uhSize = 0;
    std::time_t m_tCreation = 0;
    std::time_t m_tLastAccess = 0;
    std::time_t m_tLastWrite = 0;
    uint32_t m_dwChecksum = 0;
    uint32_t m_dwCRC = 0xFFFFFFFF;
    uint64_t m_uhCRCPos = 0;
    uint64_t m_uhChecksumPos = 0;
    bool m_bCRCFinal = false;  // m_dwCRC holds the complemented, final CRC
};

class CExFileInfoArray : public std::vector<CExFileInfo> {
public:
    // Sort modes of the adding operations; any other value appends.
    static constexpr long kAppend = 0;
    static constexpr long kSizeAscending = 2;
    static constexpr long kSizeDescending = 3;
    static constexpr long kPathAscending = 4;
    static constexpr long kPathDescending = 5;

    virtual ~CExFileInfoArray() = default;

    // Creates a record for the path and adds it; the record's index, or -1 when the path does
    // not exist.
    int AddFile(const std::string& strPath, long nSortMode);
    // Scans a folder: first its subfolders (each added when bAddDirs, then scanned when
    // bRecurse), then its files matching strMask ("*" and "*.*" match all). Symbolic links to
    // folders are listed but not entered. Returns the number of records added; *pnFound grows
    // with every record, and setting *pbAbort stops the scan.
    int AddDir(const std::string& strDir, const std::string& strMask, bool bRecurse,
               long nSortMode, bool bAddDirs, CExFileInfo::AbortFlag* pbAbort = nullptr,
               CExFileInfo::Counter* pnFound = nullptr);

    // The root folder, trimmed of white space and ending with "/" when not empty.
    void SetRootDir(const std::string& strRoot);
    const std::string& GetRootDir() const { return m_strRoot; }
    // The record's folder relative to the root folder (empty for a file directly in it).
    std::string GetSubDir(const CExFileInfo& info) const;

protected:
    // Inserts a copy where nSortMode puts it (before equal records) and returns its index.
    virtual int AddFileInfo(const CExFileInfo& info, long nSortMode);

private:
    std::string m_strRoot;
};
