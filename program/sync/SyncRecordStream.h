// Reading and writing one file's record stream in an open sync database: the 104-byte record
// and the long name after it, through the one encoder and decoder of SyncFileRecord.h.
#pragma once

#include <string>

#include "platform/compound/Storage.h"
#include "sync/SyncFileRecord.h"

namespace palomir::sync {

// Reads a stream's record and the long name after it; false when the stream cannot be read or
// is shorter than a record.
bool ReadRecordStream(compound::IStream* stream, SyncFileRecord& record, std::string& longName);

// Replaces a stream's content with the record and, when `longName` is not empty, the long name
// and its zero byte.
HRESULT WriteRecordStream(compound::IStream* stream, const SyncFileRecord& record,
                                    const std::string& longName);

// Writes the record's 104 bytes over the start of the stream, in place: what follows (the long
// name) stays as it is.
HRESULT WriteRecordInPlace(compound::IStream* stream, const SyncFileRecord& record);

// The same for the stream `element` of `folder` (opened in place, mode 0x12).
bool ReadRecordElement(compound::IStorage* folder, const std::string& element, SyncFileRecord& record,
                       std::string& longName);

}  // namespace palomir::sync
