// A file record and its incremental sums over the file's content.
#include "tavrin/ExFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/LittleEndian.h"
#include "tavrin/Crc32.h"

namespace {

// Sums read the file in chunks of this size; an abort takes effect between chunks.
constexpr size_t kChunkSize = 16384;

// Reads the file from `position` towards `limit` chunk by chunk, handing each chunk to
// `consume` and advancing `position` by it. Stops at the end of the file, on a read error, or
// when the abort flag is set after a chunk was read (that chunk is not taken). False when the
// file cannot be opened or is not a regular file.
template <typename Consume>
bool ReadChunks(const std::string& path, uint64_t& position, uint64_t limit,
                CExFileInfo::AbortFlag* pbAbort, CExFileInfo::Counter* pnProgress,
                Consume&& consume) {
    // Non-blocking so that a pipe never hangs the open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    unsigned char buffer[kChunkSize];
    while (position < limit) {
        const size_t want = size_t(std::min<uint64_t>(kChunkSize, limit - position));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, buffer + got, want - got, off_t(position + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got == 0) break;
        if (pbAbort && pbAbort->load(std::memory_order_relaxed)) break;
        consume(buffer, got);
        position += got;
        if (pnProgress) pnProgress->fetch_add(got, std::memory_order_relaxed);
        if (got < want) break;  // the end of the file or a read error
    }
    ::close(fd);
    return true;
}

}  // namespace

void CExFileInfo::Create(const ExFindData* pData, const std::string& strDir, long lParam) {
    m_lParam = lParam;
    m_strPath = strDir + pData->name;
    m_dwAttributes = pData->attributes;
    m_uhSize = pData->size;
    m_tCreation = pData->creationTime;
    m_tLastAccess = pData->lastAccessTime;
    m_tLastWrite = pData->lastWriteTime;
    m_uhCRCPos = 0;
    m_uhChecksumPos = 0;
    m_bCRCFinal = false;
}

bool CExFileInfo::Create(const std::string& strPath, long lParam) {
    ExFindData data;
    if (!ExFindFile(strPath, data)) return false;
    const size_t slash = strPath.find_last_of('/');
    Create(&data, slash == std::string::npos ? std::string() : strPath.substr(0, slash + 1), lParam);
    return true;
}

std::string CExFileInfo::GetFileDir() const {
    const size_t slash = m_strPath.find_last_of('/');
    return slash == std::string::npos ? std::string() : m_strPath.substr(0, slash + 1);
}

std::string CExFileInfo::GetFileTitle() const {
    const size_t slash = m_strPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CExFileInfo::GetFileExt() const {
    const size_t slash = m_strPath.find_last_of('/');
    const size_t dot = m_strPath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return m_strPath.substr(dot);
}

uint64_t CExFileInfo::SumLimit(uint64_t uhUpto) const {
    if (uhUpto == 0 || uhUpto > m_uhSize) return m_uhSize;
    return (uhUpto + 3) / 4 * 4;
}

uint32_t CExFileInfo::GetChecksum(uint64_t uhUpto, bool bReset, AbortFlag* pbAbort,
                                  Counter* pnProgress) {
    const uint64_t limit = SumLimit(uhUpto);
    if (bReset) {
        m_dwChecksum = 0;
        m_uhChecksumPos = 0;
    }
    if (m_uhChecksumPos >= limit) return m_dwChecksum;
    uint32_t sum = m_dwChecksum;
    ReadChunks(m_strPath, m_uhChecksumPos, limit, pbAbort, pnProgress,
               [&sum](const unsigned char* data, size_t length) {
                   size_t i = 0;
                   for (; i + 4 <= length; i += 4) sum += palomir::LoadLE32(data + i);
                   uint32_t rest = 0;
                   for (size_t k = length; k > i; --k) rest = (rest << 8) | data[k - 1];
                   sum += rest;
               });
    m_dwChecksum = sum;
    return m_dwChecksum;
}

uint32_t CExFileInfo::GetCRC(uint64_t uhUpto, bool bReset, AbortFlag* pbAbort, Counter* pnProgress) {
    const uint64_t limit = SumLimit(uhUpto);
    if (bReset) {
        m_dwCRC = 0xFFFFFFFF;
        m_uhCRCPos = 0;
        m_bCRCFinal = false;
    }
    if (m_bCRCFinal) return m_dwCRC;
    if (m_uhCRCPos < limit) {
        uint32_t crc = m_dwCRC;
        const bool opened = ReadChunks(m_strPath, m_uhCRCPos, limit, pbAbort, pnProgress,
                                       [&crc](const unsigned char* data, size_t length) {
                                           crc = tavrin::Crc32Update(crc, data, length);
                                       });
        if (!opened) return m_dwCRC;
        m_dwCRC = crc;
    }
    if (m_uhCRCPos >= m_uhSize) {
        m_dwCRC = ~m_dwCRC;
        m_bCRCFinal = true;
    }
    return m_dwCRC;
}
