// CCharCode: Base64 (standard alphabet, "=" padding) and a reduced quoted-printable coding.
// Each operation replaces strOut and returns its length.
#pragma once

#include <string>

class CCharCode {
public:
    virtual ~CCharCode() = default;

    // Encodes the bytes of a zero-terminated text, without line breaks, padded with "=" to a
    // multiple of 4 characters. A null or empty input gives an empty output.
    static int Base64Encode(const char* pszIn, std::string& strOut);
    // Decodes a zero-terminated Base64 text. Characters outside the alphabet (line breaks,
    // spaces, "=", bytes of 128 and above) are skipped; leftover bits (fewer than 8) are dropped.
    static int Base64Decode(const char* pszIn, std::string& strOut);

    // Every byte of 128 or above becomes "=" and two uppercase hex digits; all others, "="
    // included, are copied unchanged.
    static int QpEncode(const std::string& strIn, std::string& strOut);
    // Undoes QpEncode and drops soft line breaks ("=" before a line end). An escape cut short
    // by the end of the text is copied unchanged.
    static int QpDecode(const std::string& strIn, std::string& strOut);
};
