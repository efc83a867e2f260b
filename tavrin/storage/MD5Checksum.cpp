// MD5 (RFC 1321): the four rounds unrolled, blocks taken straight from the caller's buffer.
#include "tavrin/MD5Checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/LittleEndian.h"

namespace {

// The shift counts used here run from 4 to 23, never 0, so x >> (32 - n) is never a shift by 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s). The sum a + x + t does not wait for the
// previous step; the empty asm keeps the compiler from folding the constant in after f, which
// would put one more addition on the dependency chain that bounds MD5's speed.
#if defined(__GNUC__)
#define MD5_EARLY(v) __asm__("" : "+r"(v))
#else
#define MD5_EARLY(v) (void)0
#endif
// a and b are each named twice in the expansion, so the arguments must be plain variables.
// do/while(0) makes the macro a single statement.
#define MD5_STEP(f, a, b, c, d, x, t, s)             \
    do {                                             \
        uint32_t early = (a) + (x) + (t);            \
        MD5_EARLY(early);                            \
        a = RotateLeft(early + f(b, c, d), s) + (b); \
    } while (0)

// Each bit of b picks the matching bit of c when set and of d when clear. This costs one fewer
// operation than (b & c) | (~b & d).
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The second round's (b & d) | (c & ~d) is the sum of its two disjoint halves; the half
// without b joins the early sum, leaving one operation after b on the chain.
#define MD5_STEP_G(a, b, c, d, x, t, s)                  \
    do {                                                 \
        uint32_t early = (a) + (x) + (t) + ((c) & ~(d)); \
        MD5_EARLY(early);                                \
        a = RotateLeft(early + ((b) & (d)), s) + (b);    \
    } while (0)
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Reading a file goes in pieces of this size.
constexpr size_t kReadSize = 64 * 1024;

}  // namespace

// MD5's standard starting chaining values. Every new object begins a fresh digest from them.
CMD5Checksum::CMD5Checksum()
    : m_buffer{}, m_state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

// Each block's message words are read at byte offset 4*i of p, so blocks need not be copied into
// m_buffer first. The four chaining values stay in locals across all blocks and are stored once at
// the end.
void CMD5Checksum::Transform(const unsigned char* p, size_t nBlocks) {
    uint32_t a0 = m_state[0], b0 = m_state[1], c0 = m_state[2], d0 = m_state[3];
    for (; nBlocks > 0; --nBlocks, p += 64) {
        // The message words are read where they are used, straight from the input.
        auto x = [p](int i) { return palomir::LoadLE32(p + 4 * i); };
        uint32_t a = a0, b = b0, c = c0, d = d0;

        // Each step rotates the roles of a, b, c and d through the argument order instead of
        // moving values. Round 1 takes the words in order 0 to 15.
        MD5_STEP(MD5_F, a, b, c, d, x(0), 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x(1), 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x(2), 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x(3), 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x(4), 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x(5), 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x(6), 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x(7), 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x(8), 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x(9), 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x(10), 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x(11), 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x(12), 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x(13), 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x(14), 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x(15), 0x49b40821, 22);

        // Round 2 takes word (1 + 5i) mod 16: 1, 6, 11, 0, 5 and so on.
        MD5_STEP_G(a, b, c, d, x(1), 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x(6), 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x(11), 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x(0), 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x(5), 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x(10), 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x(15), 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x(4), 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x(9), 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x(14), 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x(3), 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x(8), 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x(13), 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x(2), 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x(7), 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x(12), 0x8d2a4c8a, 20);

        // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
        MD5_STEP(MD5_H, a, b, c, d, x(5), 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x(8), 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x(11), 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x(14), 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x(1), 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x(4), 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x(7), 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x(10), 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x(13), 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x(0), 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x(3), 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x(6), 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x(9), 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x(12), 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x(15), 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x(2), 0xc4ac5665, 23);

        // Round 4 takes word 7i mod 16: 0, 7, 14, 5, 12 and so on.
        MD5_STEP(MD5_I, a, b, c, d, x(0), 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x(7), 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x(14), 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x(5), 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x(12), 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x(3), 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x(10), 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x(1), 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x(8), 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x(15), 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x(6), 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x(13), 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x(4), 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x(11), 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x(2), 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x(9), 0xeb86d391, 21);

        // The block's result is added into the chaining values modulo 2^32.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    m_state[0] = a0;
    m_state[1] = b0;
    m_state[2] = c0;
    m_state[3] = d0;
}

// m_nBytes % 64 is the number of bytes waiting in m_buffer. Example: with 10 bytes buffered,
// Update(130) fills the buffer with 54 bytes and transforms it. One of the remaining 76 bytes'
// blocks is then hashed straight from pData, and 12 bytes are buffered. m_nBytes goes from 10 to
// 140, and 140 % 64 = 12.
void CMD5Checksum::Update(const unsigned char* pData, size_t nLength) {
    size_t used = size_t(m_nBytes % 64);
    m_nBytes += nLength;
    if (used > 0) {
        const size_t take = std::min(nLength, 64 - used);
        std::memcpy(m_buffer + used, pData, take);
        pData += take;
        nLength -= take;
        used += take;
        // The input was too short to fill the buffer, so nLength is 0 here.
        if (used < 64) return;
        Transform(m_buffer, 1);
    }
    if (nLength >= 64) {
        Transform(pData, nLength / 64);
        pData += nLength / 64 * 64;
        nLength %= 64;
    }
    // The buffer is empty at this point, having never held bytes or having just been transformed,
    // so the tail goes to its start.
    if (nLength > 0) std::memcpy(m_buffer, pData, nLength);
}

// bits is taken before the padding passes through Update and raises m_nBytes. The padding is 0x80
// and then zeros, so that used + padLength is 56 mod 64, and the 8 length bytes then complete a
// block. With used = 55 the padding is one byte; with 56 it is 64 bytes, the most the 72-byte
// array must cover; with 60 it is 60 bytes.
std::string CMD5Checksum::Final() {
    const uint64_t bits = m_nBytes * 8;
    unsigned char padding[72] = {0x80};
    const size_t used = size_t(m_nBytes % 64);
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    Update(padding, padLength);
    unsigned char length[8];
    palomir::StoreLE64(length, bits);
    Update(length, 8);

    static const char kHex[] = "0123456789abcdef";
    std::string digest(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Byte i of the digest is byte i % 4 of word i / 4, low byte first, written as two
        // lowercase hex digits.
        const unsigned byte = (m_state[i / 4] >> (8 * (i % 4))) & 0xff;
        digest[size_t(2 * i)] = kHex[byte >> 4];
        digest[size_t(2 * i + 1)] = kHex[byte & 0xf];
    }
    return digest;
}

std::string CMD5Checksum::GetMD5(const unsigned char* pBuf, size_t nLength) {
    CMD5Checksum md5;
    // An empty input skips Update, so pBuf may be null when nLength is 0.
    if (nLength > 0) md5.Update(pBuf, nLength);
    return md5.Final();
}

// Reads from the descriptor's current position until read returns 0, retrying on EINTR, and leaves
// the descriptor open. On an error it returns false with strDigest unchanged and errno still set
// by read.
bool CMD5Checksum::DigestFile(int fd, std::string& strDigest) {
    CMD5Checksum md5;
    std::vector<unsigned char> buffer(kReadSize);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        md5.Update(buffer.data(), size_t(n));
    }
    strDigest = md5.Final();
    return true;
}

std::string CMD5Checksum::GetMD5(int fd, std::string* pstrError) {
    std::string digest;
    // On failure the empty digest is returned.
    if (!DigestFile(fd, digest) && pstrError) {
        *pstrError = std::string("cannot read the file: ") + std::strerror(errno);
    }
    return digest;
}

std::string CMD5Checksum::GetMD5(const std::string& strFilePath, std::string* pstrError) {
    // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int fd = ::open(strFilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (pstrError) *pstrError = "cannot open " + strFilePath + ": " + std::strerror(errno);
        return std::string();
    }
    // The error text is built before close, so errno still comes from the failed read.
    std::string digest;
    if (!DigestFile(fd, digest) && pstrError) {
        *pstrError = "cannot read " + strFilePath + ": " + std::strerror(errno);
    }
    ::close(fd);
    return digest;
}
