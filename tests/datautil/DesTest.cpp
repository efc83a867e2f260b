/*
 * Checks CExDes: the single-block Des function against known-answer vectors and openssl DES-ECB,
 * and the string Encrypt with the default key against a stored form built from openssl output. The
 * stored form is the zero-padded input enciphered block by block, with the zero bytes ending the
 * last block dropped; decrypting ends the text at its first zero byte. FindPassword searches
 * numbered passwords whose cipher has zero bytes in chosen places, so the trimming rules are
 * tested on real ciphers.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DataUtilSupport.h"
#include "tavrin/ExDes.h"

namespace palomir::test {
namespace {

std::string DesBlock(const std::string& keyHex, const std::string& blockHex, bool decrypt) {
    const std::string key = FromHex(keyHex);
    const std::string in = FromHex(blockHex);
    unsigned char out[8];
    // The last argument 1 decrypts and 0 encrypts.
    CExDes::Des(reinterpret_cast<const unsigned char*>(in.data()),
                reinterpret_cast<const unsigned char*>(key.data()), out, decrypt ? 1 : 0);
    return ToHex(std::string(reinterpret_cast<char*>(out), 8));
}

const std::string kBuiltInKeyHex = ToHex(CExDes::kBuiltInKey);

TEST(DesBlock, PublishedTestVectors) {
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Known answers of the NBS/FIPS validation sets and the classic textbook examples.
    const Vector vectors[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
        {"3000000000000000", "1000000000000001", "958e6e627a05557b"},
        {"1111111111111111", "1111111111111111", "f40379ab9e0ec533"},
        {"0123456789abcdef", "1111111111111111", "17668dfc7292532d"},
        {"1111111111111111", "0123456789abcdef", "8a5ae1f81ab8f2dd"},
        {"fedcba9876543210", "0123456789abcdef", "ed39d950fa74bcc4"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(DesBlock(v.key, v.plain, false), v.cipher) << "key " << v.key;
        // Each vector is checked in both directions.
        EXPECT_EQ(DesBlock(v.key, v.cipher, true), v.plain) << "key " << v.key;
    }
    // The parity bits (lowest bit of each key byte) take no part.
    EXPECT_EQ(DesBlock("0000000000000000", "0000000000000000", false),
              DesBlock("0101010101010101", "0000000000000000", false));
}

TEST(DesBlock, EqualsOpenSslOnRandomBlocks) {
    const std::vector<std::string> keys = {kBuiltInKeyHex, ToHex(RandomBytes(8, 1)),
                                           ToHex(RandomBytes(8, 2)), ToHex(RandomBytes(8, 3))};
    for (size_t k = 0; k < keys.size(); ++k) {
        const std::string plain = RandomBytes(8 * 64, uint32_t(100 + k));
        bool ok = false;
        const std::string expected = OpenSslDesEcb(keys[k], plain, false, ok);
        ASSERT_TRUE(ok) << expected;
        ASSERT_EQ(expected.size(), plain.size());
        // Decrypting the tool's own output first confirms the tool round trips before it serves as
        // the reference.
        const std::string cipherFromTool = OpenSslDesEcb(keys[k], expected, true, ok);
        ASSERT_TRUE(ok) << cipherFromTool;
        ASSERT_EQ(cipherFromTool, plain);

        // In ECB mode each 8-byte block is enciphered on its own, so every block is compared
        // separately.
        for (size_t at = 0; at < plain.size(); at += 8) {
            const std::string block = ToHex(plain.substr(at, 8));
            const std::string cipher = ToHex(expected.substr(at, 8));
            ASSERT_EQ(DesBlock(keys[k], block, false), cipher) << "key " << keys[k] << " at " << at;
            ASSERT_EQ(DesBlock(keys[k], cipher, true), block) << "key " << keys[k] << " at " << at;
        }
    }
}

// The stored form: whole blocks of the zero-padded input, less the zero bytes that end the
// last block.
std::string ExpectedStoredForm(const std::string& plain) {
    std::string padded = plain;
    // Rounded up to whole blocks: 9 bytes become 16.
    padded.resize((plain.size() + 7) / 8 * 8, '\0');
    bool ok = false;
    std::string cipher = OpenSslDesEcb(kBuiltInKeyHex, padded, false, ok);
    EXPECT_TRUE(ok) << cipher;
    // At most 7 zero bytes are dropped, and only from the last block: for a 16-byte padded input
    // the loop stops at 9 bytes.
    while (cipher.size() > padded.size() - 7 && !cipher.empty() && cipher.back() == '\0') {
        cipher.pop_back();
    }
    return cipher;
}

std::string Encrypted(const std::string& plain) {
    // The prefilled text shows that Encrypt replaces the output.
    std::string out = "left over";
    CExDes().Encrypt(plain, out, 1);
    return out;
}

std::string Decrypted(const std::string& cipher) {
    std::string out = "left over";
    CExDes().Encrypt(cipher, out, 0);
    return out;
}

TEST(DesString, StoredFormAndRoundTrip) {
    // This relies on the default key being the built-in one, which the DesKeySetting fixture
    // restores after each of its tests.
    ASSERT_EQ(CExDes::DefaultKey(), "q#7&K+w2");
    EXPECT_EQ(Encrypted(""), "");
    EXPECT_EQ(Decrypted(""), "");

    for (const std::string plain : {"abc", "12345678", "ninechars", "a password of 24 bytes!!",
                                    "\xe5\xaf\x86\xe7\xa0\x81 (UTF-8)"}) {
        const std::string cipher = Encrypted(plain);
        EXPECT_EQ(ToHex(cipher), ToHex(ExpectedStoredForm(plain))) << plain;
        // The stored size lies between the full size minus 7 and the full size, because only the
        // last block is trimmed.
        EXPECT_LE(cipher.size(), (plain.size() + 7) / 8 * 8) << plain;
        EXPECT_GT(cipher.size(), (plain.size() + 7) / 8 * 8 - 8) << plain;
        // Calling twice gives the same bytes: each block depends only on the key and its
        // plaintext.
        EXPECT_EQ(Encrypted(plain), cipher) << "no salt, no chaining: " << plain;
        EXPECT_EQ(Decrypted(cipher), plain);
        // The full cipher blocks read back the same as the stored form.
        std::string full = cipher;
        full.resize((plain.size() + 7) / 8 * 8, '\0');
        // Decrypting the full blocks gives the zero-padded text, which reads as the plain text
        // because decryption ends at the first zero byte.
        EXPECT_EQ(Decrypted(full), plain);
    }
    // Nine characters take two blocks, the second padded with seven zero bytes.
    EXPECT_GT(Encrypted("ninechars").size(), 8u);
    EXPECT_LE(Encrypted("ninechars").size(), 16u);
    // The first block depends only on the first 8 characters.
    EXPECT_EQ(Encrypted("ninechars").substr(0, 8), Encrypted("ninechar"));
}

// Searches passwords "<n><suffix>" for one whose full cipher satisfies `wanted`.
std::string FindPassword(const std::string& suffix,
                         const std::function<bool(const std::string& full)>& wanted) {
    // Up to 100000 candidates are tried; an empty result means none matched, which the caller
    // asserts against.
    for (int n = 0; n < 100000; ++n) {
        const std::string plain = std::to_string(n) + suffix;
        std::string padded = plain;
        padded.resize((plain.size() + 7) / 8 * 8, '\0');
        std::string full;
        for (size_t at = 0; at < padded.size(); at += 8) {
            unsigned char out[8];
            // The block cipher is called directly with the built-in key, so the search does not
            // depend on Encrypt.
            CExDes::Des(reinterpret_cast<const unsigned char*>(padded.data() + at),
                        reinterpret_cast<const unsigned char*>(CExDes::kBuiltInKey), out, 0);
            full.append(reinterpret_cast<char*>(out), 8);
        }
        if (wanted(full)) return plain;
    }
    return {};
}

TEST(DesString, CipherWithZeroBytesIsStoredWholeAndReadBack) {
    // A zero byte inside the cipher, followed by other bytes: kept, so nothing is cut.
    auto innerZero = [](size_t from, size_t to) {
        return [from, to](const std::string& full) {
            const size_t zero = full.find('\0', from);
            // A zero byte before `to` with a nonzero byte somewhere after it lies inside the
            // cipher, not among its trailing zeros.
            return zero < to && full.find_first_not_of('\0', zero) < full.size();
        };
    };
    struct Case {
        const char* what;
        std::string suffix;
        std::function<bool(const std::string&)> wanted;
        bool endsWithZero = false;
    };
    const Case cases[] = {
        {"zero inside a one-block cipher", "pw", innerZero(0, 7)},
        {"zero in the first of two blocks", "-password", innerZero(0, 8)},
        {"zero bytes ending the last block", "pass",
         [](const std::string& full) { return full[full.size() - 1] == '\0'; }, true},
    };
    for (const auto& c : cases) {
        const std::string plain = FindPassword(c.suffix, c.wanted);
        ASSERT_FALSE(plain.empty()) << c.what;
        const std::string cipher = Encrypted(plain);
        EXPECT_EQ(ToHex(cipher), ToHex(ExpectedStoredForm(plain))) << c.what;
        EXPECT_EQ(Decrypted(cipher), plain) << c.what << ": " << ToHex(cipher);
        const size_t fullSize = (plain.size() + 7) / 8 * 8;
        if (c.endsWithZero) {
            // The trailing zeros of the last block were trimmed.
            EXPECT_LT(cipher.size(), fullSize) << c.what;
        } else {
            // The first zero byte lies before the last byte, so an inner zero was kept.
            EXPECT_LT(cipher.find('\0'), cipher.size() - 1) << c.what << ": " << ToHex(cipher);
        }
    }
}

TEST(DesString, DecryptingEndsTheTextAtItsFirstZeroByte) {
    // A decrypted block "ab\0cd..." reads as "ab"; a short last block is padded with zeros.
    const std::string clear = std::string("ab\0cdefg", 8) + "second";
    std::string padded = clear;
    padded.resize(16, '\0');
    bool ok = false;
    const std::string cipher = OpenSslDesEcb(kBuiltInKeyHex, padded, false, ok);
    ASSERT_TRUE(ok) << cipher;
    // The first block decrypts to "ab\0cdefg", which reads as "ab"; the second block is never
    // reached.
    EXPECT_EQ(Decrypted(cipher), "ab");
    // The second block alone decrypts to "second" followed by two padding zeros.
    EXPECT_EQ(Decrypted(cipher.substr(8)), "second");
}

TEST(DesString, ExplicitKeyAndCopies) {
    const CExDes other(std::string("abcdefgh"));
    std::string withOther;
    other.Encrypt("secret", withOther, 1);
    EXPECT_NE(withOther, Encrypted("secret"));
    // The copy keeps the explicit key rather than the default.
    const CExDes copy = other;
    std::string back;
    copy.Encrypt(withOther, back, 0);
    EXPECT_EQ(back, "secret");
    EXPECT_EQ(copy.GetKey(), "abcdefgh");
}

}  // namespace
}  // namespace palomir::test
