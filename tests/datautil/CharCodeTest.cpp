/*
 * Checks CCharCode's Base64 and quoted-printable coders against published vectors, the system
 * base64 tool and hand-made cases. The Encode and Decode wrappers start from a non-empty output,
 * so each check also shows that the coder replaces the output and returns its length. Base64
 * encoding takes zero-terminated text, so random input for it has its zero bytes replaced, while
 * decoding is fed any bytes plus noise characters.
 */
#include <gtest/gtest.h>

#include "DataUtilSupport.h"
#include "support/TestSupport.h"
#include "tavrin/CharCode.h"

namespace palomir::test {
namespace {

std::string Encode(const std::string& in) {
    // The prefilled text makes the equality checks fail if the coder appends to the output instead
    // of replacing it.
    std::string out = "left over";
    const int n = CCharCode::Base64Encode(in.c_str(), out);
    EXPECT_EQ(size_t(n), out.size());
    return out;
}

std::string Decode(const std::string& in) {
    std::string out = "left over";
    const int n = CCharCode::Base64Decode(in.c_str(), out);
    EXPECT_EQ(size_t(n), out.size());
    return out;
}

// Random bytes without zero bytes: the encoder's input is a zero-terminated text.
std::string RandomText(size_t size, uint32_t seed) {
    std::string data = RandomBytes(size, seed);
    // A zero byte would end the encoder's input early, as the last check of PublishedVectors
    // shows, and the tool would then see more bytes than the encoder.
    for (auto& c : data) if (c == '\0') c = 'z';
    return data;
}

TEST(Base64, PublishedVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Encode(plain), coded);
        EXPECT_EQ(Decode(coded), plain);
    }
    std::string out = "left over";
    EXPECT_EQ(CCharCode::Base64Encode(nullptr, out), 0);
    EXPECT_EQ(out, "");
    // Only "ab" is encoded, which gives "YWI=".
    EXPECT_EQ(Encode(std::string("ab\0cd", 5)), "YWI=") << "the input ends at its first zero byte";
}

TEST(Base64, EqualsTheBase64Tool) {
    // 57 input bytes make exactly 76 characters, one full line of the tool's wrapped output, so 58
    // and 59 start a second line.
    for (size_t size : {1, 2, 3, 4, 57, 58, 59, 1000, 4099}) {
        // Encoding: the tool without line wrapping.
        const std::string text = RandomText(size, uint32_t(size));
        // With "-w 0" the tool writes one unbroken line, and comparing it whole shows the encoder
        // adds no line breaks of its own.
        const CommandResult encoded = RunCommand({"base64", "-w", "0"}, text, false);
        ASSERT_EQ(encoded.exitCode, 0);
        EXPECT_EQ(Encode(text), encoded.output) << size;

        // Decoding the tool's wrapped output (76 columns) of any bytes, zero bytes included.
        const std::string bytes = RandomBytes(size, uint32_t(size + 1000));
        // The wrapped output has a line break every 76 columns and one at the end, which the
        // decoder must skip.
        const CommandResult wrapped = RunCommand({"base64"}, bytes, false);
        ASSERT_EQ(wrapped.exitCode, 0);
        EXPECT_EQ(Decode(wrapped.output), bytes) << size;
    }
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
    const std::string bytes = RandomBytes(300, 5);
    const CommandResult r = RunCommand({"base64", "-w", "0"}, bytes, false);
    ASSERT_EQ(r.exitCode, 0);
    const std::string coded = r.output;
    // Stepping by 37 puts the noise at many positions, including the very end when `at` equals the
    // size.
    for (size_t at = 0; at <= coded.size(); at += 37) {
        // A stray "=" in the middle and a two-byte UTF-8 letter are skipped like whitespace.
        for (const std::string noise : {"\r\n", "\n", " ", "\t", "\xc3\xa4", "=", "!"}) {
            EXPECT_EQ(Decode(coded.substr(0, at) + noise + coded.substr(at)), bytes) << at;
        }
    }
    EXPECT_EQ(Decode("Zg"), "f") << "missing padding";
    // One character carries only 6 bits, so no byte comes out.
    EXPECT_EQ(Decode("Z"), "") << "fewer than 8 bits are dropped";
    // The result is a single zero byte, so decoded output is not cut at a zero.
    EXPECT_EQ(Decode("AA=="), std::string(1, '\0'));
}

TEST(QuotedPrintable, EncodeAndDecode) {
    struct Case {
        std::string plain;
        std::string coded;
    };
    const Case cases[] = {
        {"plain ASCII = stays, even \r\n line ends", "plain ASCII = stays, even \r\n line ends"},
        {"\xe4", "=E4"},
        {"gr\xc3\xbc\xc3\x9f", "gr=C3=BC=C3=9F"},
        {"\x7f\x80\xff", "\x7f=80=FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CCharCode::QpEncode(c.plain, out), int(c.coded.size()));
        EXPECT_EQ(out, c.coded);
        // The encoder leaves "=" unescaped, so decoding its output would read that "=" as the
        // start of an escape, and the round trip is skipped for such cases.
        if (c.plain.find('=') == std::string::npos) {
            EXPECT_EQ(CCharCode::QpDecode(c.coded, out), int(c.plain.size()));
            EXPECT_EQ(out, c.plain);
        }
    }
}

TEST(QuotedPrintable, DecodeEscapesAndSoftLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"=3D=41=E4", "=A\xe4"},
        {"soft=\r\nbreak", "softbreak"},        // "=" CR LF
        {"soft=\nbreak", "softbreak"},          // "=" LF
        {"any=x\nline", "anyline"},             // "=", a character, a line end
        {"=4e", "n"},                           // lowercase digits follow the old arithmetic
        {"=e4", "\xe4"},
        {"cut short=", "cut short="},           // an escape cut by the end stays as it is
        {"cut short=4", "cut short=4"},
    };
    for (const auto& [coded, plain] : cases) {
        std::string out;
        CCharCode::QpDecode(coded, out);
        // Comparing in hex makes mismatching control and high bytes readable in the failure
        // message.
        EXPECT_EQ(ToHex(out), ToHex(plain)) << coded;
    }
}

}  // namespace
}  // namespace palomir::test
