// CMD5Checksum: MD5 digests (RFC 1321) of files and buffers, as 32 lowercase hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMD5Checksum {
public:
    // The digest of a file's whole content. When the file cannot be opened or read the result
    // is an empty string and *pstrError (when given) says why.
    static std::string GetMD5(const std::string& strFilePath, std::string* pstrError = nullptr);
    // The digest of an open file descriptor from its current position to its end; errors as
    // above.
    static std::string GetMD5(int fd, std::string* pstrError = nullptr);
    // The digest of a buffer.
    static std::string GetMD5(const unsigned char* pBuf, size_t nLength);

protected:
    CMD5Checksum();
    void Update(const unsigned char* pData, size_t nLength);
    // Pads, finishes and returns the digest as hex text.
    std::string Final();

private:
    // Digests fd to its end; false (errno kept) on a read error.
    static bool DigestFile(int fd, std::string& strDigest);
    void Transform(const unsigned char* pBlocks, size_t nBlocks);

    unsigned char m_buffer[64];
    uint64_t m_nBytes = 0;  // total input length; the bit count is 8 times it
    uint32_t m_state[4];
};
