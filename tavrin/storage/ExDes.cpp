// Single DES (FIPS 46-3) on bits held one per byte, and the string form built on it.
#include "tavrin/ExDes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The standard's tables, written as in FIPS 46-3 (one-based) and turned into zero-based bit
// indexes at compile time.
template <size_t N>
constexpr std::array<unsigned char, N> ZeroBased(const unsigned char (&table)[N]) {
    std::array<unsigned char, N> out{};
    // Each entry drops by one, e.g. the first entry of the initial permutation, 58, becomes index
    // 57.
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(table[i] - 1);
    return out;
}

constexpr unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr unsigned char kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr unsigned char kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr unsigned char kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr unsigned char kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr auto kIP = ZeroBased(kInitialPermutation);
constexpr auto kFP = ZeroBased(kFinalPermutation);
constexpr auto kE = ZeroBased(kExpansion);
constexpr auto kP = ZeroBased(kPermutationP);
constexpr auto kPC1 = ZeroBased(kPermutedChoice1);
constexpr auto kPC2 = ZeroBased(kPermutedChoice2);

// Left rotations before each round when encrypting, and the right rotations that walk the same
// round keys backwards when decrypting.
constexpr int kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Decryption needs the round keys in reverse order. The first decryption key equals the key after
// all 28 left rotations, which is the unrotated key, so the first right shift is 0.
constexpr int kRightShifts[16] = {0, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box holds 4 rows of 16 values, indexed as row * 16 + column.
constexpr unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Rotates the n bits at pBits left by count.
void RotateLeft(unsigned char* pBits, int n, int count) {
    // saved holds 28 entries, so n must not exceed 28; count is reduced modulo n first, so a count
    // of 28 or 0 leaves the bits as they are.
    count %= n;
    unsigned char saved[28];
    std::memcpy(saved, pBits, size_t(count));
    std::memmove(pBits, pBits + count, size_t(n - count));
    std::memcpy(pBits + n - count, saved, size_t(count));
}

// A function-local static is built on first use, so the default key can be read or set from any
// thread at any time, even during start-up.
std::mutex& DefaultKeyMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& DefaultKeyStorage() {
    // The stored default starts as the built-in key until SetDefaultKey replaces it.
    static std::string key = CExDes::kBuiltInKey;
    return key;
}

}  // namespace

// Copies the default key at construction, so a later SetDefaultKey does not change existing
// objects.
CExDes::CExDes() : m_strKey(DefaultKey()) {}

// The key is taken without a length check; Encrypt pads a short key with zeros and cuts a long
// one.
CExDes::CExDes(const std::string& key) : m_strKey(key) {}

bool CExDes::SetDefaultKey(const std::string& key, std::string* pError) {
    // The length is checked before the lock, and a refused key leaves the stored default
    // unchanged.
    if (key.size() != kKeyLength) {
        if (pError) {
            *pError = "the DES key must be exactly " + std::to_string(kKeyLength) +
                      " bytes long, the one given has " + std::to_string(key.size());
        }
        return false;
    }
    std::lock_guard<std::mutex> lock(DefaultKeyMutex());
    DefaultKeyStorage() = key;
    return true;
}

std::string CExDes::DefaultKey() {
    std::lock_guard<std::mutex> lock(DefaultKeyMutex());
    return DefaultKeyStorage();
}

// A mode of 0 decrypts and any other value encrypts. The input is cut into 8-byte blocks and the
// last one is padded with zero bytes.
void CExDes::Encrypt(const std::string& strIn, std::string& strOut, int nMode) const {
    unsigned char key[kKeyLength] = {};
    // A short key is padded with zero bytes and a long one uses only its first kKeyLength bytes.
    std::memcpy(key, m_strKey.data(), std::min(m_strKey.size(), kKeyLength));

    std::string result;
    result.reserve((strIn.size() + 7) / 8 * 8);
    for (size_t at = 0; at < strIn.size(); at += 8) {
        unsigned char block[8] = {};
        std::memcpy(block, strIn.data() + at, std::min<size_t>(8, strIn.size() - at));
        // Works in place: Des reads all of pData into bit form before it writes pOut.
        Des(block, key, block, nMode == 0 ? 1 : 0);
        result.append(reinterpret_cast<const char*>(block), 8);
    }

    if (nMode == 0) {
        // The clear text ends at its first zero byte: that removes the padding.
        const size_t end = result.find('\0');
        if (end != std::string::npos) result.resize(end);
    } else if (!result.empty()) {
        // Zero bytes at the end of the last block are left out; padding restores them. One byte
        // of an all-zero last block stays so that the stored text still spans every block.
        const size_t lastBlock = result.size() - 8;
        size_t end = result.size();
        while (end > lastBlock + 1 && result[end - 1] == '\0') --end;
        result.resize(end);
    }
    strOut = std::move(result);
}

void CExDes::Des(const unsigned char* pData, const unsigned char* pKey, unsigned char* pOut,
                 short bDecrypt) {
    unsigned char data[64];
    unsigned char keyBits[64];
    unsigned char key56[56];
    resolve(pData, data);
    resolve(pKey, keyBits);
    transposeONE(data, kIP.data(), 64);
    // PC1 drops the eight parity bits, 64 key bits to 56, split into two 28-bit halves.
    transposeTWO(keyBits, key56, kPC1.data(), 56);

    unsigned char* left = data;
    unsigned char* right = data + 32;
    for (int round = 0; round < 16; ++round) {
        unsigned char roundKey[48];
        // get_key rotates key56 in place, so each round builds on the previous one and the rounds
        // must run in order 0 to 15.
        get_key(key56, round, bDecrypt, roundKey);

        unsigned char expanded[48];
        // The 32 right-hand bits are expanded to 48 and mixed with the round key.
        transposeTWO(right, expanded, kE.data(), 48);
        nxrl(expanded, roundKey, 48);

        unsigned char substituted[32];
        for (int box = 0; box < 8; ++box) {
            const unsigned char* six = expanded + box * 6;
            // The outer two bits choose the row and the inner four the column. For example bits 1
            // 0 1 1 0 1 give row 3 and column 6, entry 54.
            const int row = (six[0] << 1) | six[5];
            const int column = (six[1] << 3) | (six[2] << 2) | (six[3] << 1) | six[4];
            const unsigned char value = kSBoxes[box][row * 16 + column];
            for (int bit = 0; bit < 4; ++bit) {
                // The 4-bit value is written most significant bit first.
                substituted[box * 4 + bit] = static_cast<unsigned char>((value >> (3 - bit)) & 1);
            }
        }
        transposeONE(substituted, kP.data(), 32);
        nxrl(left, substituted, 32);
        // Swapping pointers instead of bits: after each round left holds L(i) and right holds
        // R(i).
        std::swap(left, right);
    }

    // Join R16 and L16, R first.
    unsigned char joined[64];
    // Copied out because left and right both point into data, and the final permutation needs one
    // contiguous block.
    std::memcpy(joined, right, 32);
    std::memcpy(joined + 32, left, 32);
    transposeONE(joined, kFP.data(), 64);
    for (int byte = 0; byte < 8; ++byte) {
        unsigned char value = 0;
        // Bits are packed most significant first, matching resolve.
        for (int bit = 0; bit < 8; ++bit) value = static_cast<unsigned char>((value << 1) | joined[byte * 8 + bit]);
        pOut[byte] = value;
    }
}

// Bit 0 is the high bit of byte 0, matching the standard's numbering of bit 1. Always reads
// exactly 8 bytes.
void CExDes::resolve(const unsigned char* pBytes, unsigned char* pBits) {
    for (int byte = 0; byte < 8; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            pBits[byte * 8 + bit] = static_cast<unsigned char>((pBytes[byte] >> (7 - bit)) & 1);
        }
    }
}

// An in-place permutation would read bits it has already overwritten, hence the copy. n must not
// exceed 64.
void CExDes::transposeONE(unsigned char* pBits, const unsigned char* pTable, int n) {
    unsigned char copy[64];
    std::memcpy(copy, pBits, size_t(n));
    transposeTWO(copy, pBits, pTable, n);
}

// Output bit i is input bit table[i]; input and output must not overlap, and the table fixes how
// many bits are read.
void CExDes::transposeTWO(const unsigned char* pIn, unsigned char* pOut, const unsigned char* pTable,
                          int n) {
    for (int i = 0; i < n; ++i) pOut[i] = pIn[pTable[i]];
}

// Each 28-bit half rotates on its own; bits never cross between C and D.
void CExDes::ltran(unsigned char* pKey56, int nCount) {
    RotateLeft(pKey56, 28, nCount);
    RotateLeft(pKey56 + 28, 28, nCount);
}

void CExDes::rtran(unsigned char* pKey56, int nCount) {
    // A right rotation by n is a left rotation by 28 - n; a count of 0 becomes 28, which
    // RotateLeft reduces to no change.
    RotateLeft(pKey56, 28, 28 - nCount % 28);
    RotateLeft(pKey56 + 28, 28, 28 - nCount % 28);
}

// Rotates first and then picks the 48 round-key bits with PC2, so round 0 of encryption already
// uses the key rotated by 1.
void CExDes::get_key(unsigned char* pKey56, int nRound, short bDecrypt, unsigned char* pRoundKey) {
    if (bDecrypt) {
        rtran(pKey56, kRightShifts[nRound]);
    } else {
        ltran(pKey56, kLeftShifts[nRound]);
    }
    transposeTWO(pKey56, pRoundKey, kPC2.data(), 48);
}

void CExDes::nxrl(unsigned char* pTarget, const unsigned char* pSource, int n) {
    for (int i = 0; i < n; ++i) pTarget[i] ^= pSource[i];
}
