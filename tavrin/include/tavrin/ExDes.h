// CExDes: single DES (FIPS 46-3) over byte strings, block by block (ECB), used to hide the
// passwords kept in the site database and the queue.
//
// Stored form: the raw cipher bytes. Encrypting drops the zero bytes at the end of the last
// block (zero padding restores them when decrypting); every other byte, zero bytes inside the
// text included, is kept, so a stored password must be read back with its stored length and
// never as a zero-terminated text. Decrypting pads a short last block with zero bytes and ends
// the clear text at its first zero byte.
//
// The key: a default-constructed object uses the process-wide default key, which is the
// built-in "q#7&K+w2" unless SetDefaultKey (or LoadDesKeySetting, DesKeySetting.h) changed it.
#pragma once

#include <string>

class CExDes {
public:
    // The key the system has always used; files written with it read as they always did.
    static constexpr const char* kBuiltInKey = "q#7&K+w2";
    static constexpr size_t kKeyLength = 8;

    // Uses the process-wide default key.
    CExDes();
    // Uses the first 8 bytes of `key` (shorter keys are filled up with zero bytes).
    explicit CExDes(const std::string& key);
    CExDes(const CExDes&) = default;
    CExDes& operator=(const CExDes&) = default;

    // nMode 0 decrypts, any other value encrypts. strOut is replaced by the result.
    void Encrypt(const std::string& strIn, std::string& strOut, int nMode) const;

    // One DES block: 8 bytes from pData under the 8 key bytes of pKey into pOut (which may be
    // pData). bDecrypt non-zero deciphers.
    static void Des(const unsigned char* pData, const unsigned char* pKey, unsigned char* pOut,
                    short bDecrypt);

    const std::string& GetKey() const { return m_strKey; }

    // The process-wide default key used by the default constructor. SetDefaultKey accepts only
    // keys of exactly 8 bytes; otherwise it changes nothing, sets *pError (when given) and
    // returns false. Both are safe to call from any thread.
    static bool SetDefaultKey(const std::string& key, std::string* pError = nullptr);
    static std::string DefaultKey();

protected:
    // Building blocks of the cipher, on arrays of bits held one bit per byte (0 or 1).
    // 8 bytes into 64 bits, most significant bit of each byte first.
    static void resolve(const unsigned char* pBytes, unsigned char* pBits);
    // Permutes pBits (n entries) in place: entry i becomes the old entry pTable[i].
    static void transposeONE(unsigned char* pBits, const unsigned char* pTable, int n);
    // pOut[i] = pIn[pTable[i]] for i below n.
    static void transposeTWO(const unsigned char* pIn, unsigned char* pOut,
                             const unsigned char* pTable, int n);
    // Rotate both 28-bit halves of a 56-bit key left / right by nCount.
    static void ltran(unsigned char* pKey56, int nCount);
    static void rtran(unsigned char* pKey56, int nCount);
    // Advances the 56-bit key state to round nRound (0 to 15) and writes the 48-bit round key.
    static void get_key(unsigned char* pKey56, int nRound, short bDecrypt, unsigned char* pRoundKey);
    // pTarget[i] ^= pSource[i] for i below n.
    static void nxrl(unsigned char* pTarget, const unsigned char* pSource, int n);

private:
    std::string m_strKey;
};
