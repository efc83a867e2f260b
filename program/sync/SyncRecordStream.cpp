/*
 * Moves one file's record between an open stream and a SyncFileRecord, seeking to offset 0 each
 * time. Reads take a single buffer that holds the record plus up to 4096 bytes of long name.
 * Writes either replace the whole stream, record and long name together, or overwrite only the
 * record's 104 bytes.
 */
#include "sync/SyncRecordStream.h"

#include <array>

namespace palomir::sync {

using namespace compound;

namespace {
// A record and the longest long name a record can carry here, with room to spare.
constexpr size_t kRecordReadSize = kSyncFileRecordSize + 4096;
constexpr DWORD kOpenMode = 0x12;
}  // namespace

// A single Read fills at most the buffer. With longNameLen 5000, at most 4096 bytes follow the
// record, so the decoder returns the record without its long name.
bool ReadRecordStream(IStream* stream, SyncFileRecord& record, std::string& longName) {
    std::array<uint8_t, kRecordReadSize> buffer;
    ULONG got = 0;
    if (Failed(stream->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
    if (Failed(stream->Read(buffer.data(), ULONG(buffer.size()), &got))) return false;
    const auto decoded = DecodeSyncFileStream(buffer.data(), got, &longName);
    if (!decoded) return false;
    record = *decoded;
    return true;
}

HRESULT WriteRecordStream(IStream* stream, const SyncFileRecord& record, const std::string& longName) {
    const std::vector<uint8_t> bytes = EncodeSyncFileStream(record, longName);
    // Setting the size first means a shorter new content, such as one that drops the long name,
    // leaves no old bytes after it.
    if (HRESULT hr = stream->SetSize(bytes.size()); Failed(hr)) return hr;
    if (HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); Failed(hr)) return hr;
    ULONG written = 0;
    if (HRESULT hr = stream->Write(bytes.data(), ULONG(bytes.size()), &written); Failed(hr)) return hr;
    // A write that reports fewer bytes than requested still counts as a failure.
    return written == bytes.size() ? S_OK : STG_E_WRITEFAULT;
}

// Without a SetSize call the tail of the stream is kept. longNameLen is written exactly as
// `record` holds it, so it must still match the name already stored there.
HRESULT WriteRecordInPlace(IStream* stream, const SyncFileRecord& record) {
    const auto bytes = EncodeSyncFileRecord(record);
    if (HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); Failed(hr)) return hr;
    ULONG written = 0;
    if (HRESULT hr = stream->Write(bytes.data(), ULONG(bytes.size()), &written); Failed(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_WRITEFAULT;
}

// The RefPtr releases the stream when the function returns, whichever way it returns.
bool ReadRecordElement(IStorage* folder, const std::string& element, SyncFileRecord& record, std::string& longName) {
    RefPtr<IStream> stream;
    if (Failed(folder->OpenStream(element, kOpenMode, stream.Put()))) return false;
    return ReadRecordStream(stream.get(), record, longName);
}

}  // namespace palomir::sync
