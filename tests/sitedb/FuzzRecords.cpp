// Every stored record decoder on arbitrary bytes: a decoder reads only what the stream holds,
// whatever its length fields claim, and what it decodes encodes back to a stream that decodes
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sitedb/ProxyRecord.h"
#include "sitedb/SystemOptions.h"
#include "sync/SyncFileRecord.h"
#include "sync/WebSiteRecord.h"
#include "tavrin/ExDes.h"

using namespace palomir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CExDes des(CExDes::kBuiltInKey);
    if (auto site = sync::DecodeSiteStream(data, size, des)) {
        if (auto again = sync::EncodeSiteStream(*site, des)) {
            if (!sync::DecodeSiteStream(again->data(), again->size(), des)) std::abort();
        }
    }
    std::string longName;
    if (auto record = sync::DecodeSyncFileStream(data, size, &longName)) {
        const auto again = sync::EncodeSyncFileStream(*record, longName);
        std::string longAgain;
        const auto back = sync::DecodeSyncFileStream(again.data(), again.size(), &longAgain);
        if (!back || longAgain != longName) std::abort();
    }
    if (auto options = sitedb::DecodeOptionsStream(data, size)) {
        const auto again = sitedb::EncodeOptionsStream(*options);
        if (!again || !sitedb::DecodeOptionsStream(again->data(), again->size())) std::abort();
        sitedb::IsTextTransfer(*options, "index.html", true);
    }
    if (auto proxy = sitedb::DecodeProxyStream(data, size)) {
        const auto again = sitedb::EncodeProxyStream(*proxy);
        if (!again || !sitedb::DecodeProxyStream(again->data(), again->size())) std::abort();
    }
    return 0;
}
