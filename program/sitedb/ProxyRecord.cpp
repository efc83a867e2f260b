/*
 * Encodes a proxy record as a 28-byte little-endian fixed part followed by its five texts, and
 * decodes that layout back. The five 16-bit text lengths at the start are taken from the texts
 * when encoding and drive the text reads when decoding, so both functions must handle the texts in
 * the same order.
 */
#include "sitedb/ProxyRecord.h"

#include "platform/LittleEndian.h"

namespace palomir::sitedb {

std::optional<std::vector<uint8_t>> EncodeProxyStream(const ProxyRecord& r) {
    std::vector<uint8_t> out(kProxyFixedSize);
    uint8_t* p = out.data();
    for (size_t i = 0; i < r.texts.size(); ++i) {
        // A text over 65535 bytes cannot be described by its 16-bit length, so encoding fails
        // instead of truncating it.
        if (r.texts[i].size() > 0xFFFF) return std::nullopt;
        StoreLE16(p + 2 * i, uint16_t(r.texts[i].size()));
    }
    StoreLE16(p + 10, r.unused10);
    StoreLE32(p + 12, r.word1);
    StoreLE32(p + 16, r.word2);
    StoreLE32(p + 20, r.word3);
    StoreLE16(p + 24, r.port);
    StoreLE16(p + 26, r.unused26);
    for (const std::string& text : r.texts) AppendRecordText(out, text);
    return out;
}

std::optional<ProxyRecord> DecodeProxyStream(const uint8_t* p, size_t size) {
    if (size < kProxyFixedSize) return std::nullopt;
    ProxyRecord r;
    r.unused10 = LoadLE16(p + 10);
    r.word1 = LoadLE32(p + 12);
    r.word2 = LoadLE32(p + 16);
    r.word3 = LoadLE32(p + 20);
    r.port = LoadLE16(p + 24);
    r.unused26 = LoadLE16(p + 26);
    // The texts start right after the fixed part; ReadRecordText moves pos past each text it
    // takes.
    size_t pos = kProxyFixedSize;
    for (size_t i = 0; i < r.texts.size(); ++i) {
        if (!ReadRecordText(p, size, pos, LoadLE16(p + 2 * i), r.texts[i])) return std::nullopt;
    }
    return r;
}

}  // namespace palomir::sitedb
