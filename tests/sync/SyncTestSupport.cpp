/*
 * Helpers for the sync tests: setting a file's write time, reading a sync database's compound
 * storage into a flat map, patching one record's state word in place, and a fixture that builds a
 * sync site over a temporary folder and runs a local scan on it. ReadSyncDatabase walks the
 * storage tree recursively and decodes each stream with DecodeSyncFileStream. SetRecordState
 * writes straight into the stored bytes at the state field's offset. ScanFixture::Scan builds
 * fresh scan services on each call from the fixture's ports, log, data folder and queue.
 */
#include "SyncTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/compound/Storage.h"

namespace palomir::test {

using namespace compound;

// UTIME_OMIT leaves the access time alone. AT_SYMLINK_NOFOLLOW changes a link's own time. Any
// failure throws, so a test never runs on an unset time.
void SetWriteTime(const std::string& path, int64_t seconds, long nanoseconds) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = nanoseconds;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed for " + path);
}

namespace {

// Each storage gets its own entry, keyed with a trailing "\", before the recursion adds its
// children under that prefix. A stream whose bytes don't decode keeps a default record but still
// records how many bytes were read.
void ReadStorage(IStorage* storage, const std::string& prefix, DbTree& tree) {
    std::vector<STATSTG> elements;
    if (Failed(storage->EnumElements(&elements))) throw std::runtime_error("enumeration failed");
    for (const STATSTG& element : elements) {
        if (element.type == STGTY_STORAGE) {
            DbEntry entry;
            entry.storage = true;
            tree[prefix + element.name + "\\"] = entry;
            RefPtr<IStorage> child;
            if (Failed(storage->OpenStorage(element.name, 0x10, child.Put()))) throw std::runtime_error("open storage");
            ReadStorage(child.get(), prefix + element.name + "\\", tree);
            continue;
        }
        RefPtr<IStream> stream;
        if (Failed(storage->OpenStream(element.name, 0x10, stream.Put()))) throw std::runtime_error("open stream");
        std::vector<uint8_t> bytes(size_t(element.size));
        ULONG got = 0;
        // Decoding uses the count actually read, not the enumerated size.
        stream->Read(bytes.data(), ULONG(bytes.size()), &got);
        DbEntry entry;
        entry.streamSize = got;
        const auto record = sync::DecodeSyncFileStream(bytes.data(), got, &entry.longName);
        if (record) entry.record = *record;
        tree[prefix + element.name] = entry;
    }
}

}  // namespace

DbTree ReadSyncDatabase(const std::string& path) {
    RefPtr<IStorage> root;
    if (Failed(StgOpenStorage(path, 0x10, root.Put()))) throw std::runtime_error("cannot open " + path);
    DbTree tree;
    ReadStorage(root.get(), "", tree);
    return tree;
}

// The path is split at "\": each part before the last opens a child storage, and the last part
// names the stream. For "a\b\rec", the code opens a, then b, then the stream rec.
void SetRecordState(const std::string& databasePath, const std::string& elementPath, uint32_t state) {
    RefPtr<IStorage> root;
    if (Failed(StgOpenStorage(databasePath, 0x12, root.Put()))) throw std::runtime_error("cannot open database");
    RefPtr<IStorage> folder = root;
    std::string rest = elementPath;
    for (size_t slash; (slash = rest.find('\\')) != std::string::npos; rest.erase(0, slash + 1)) {
        RefPtr<IStorage> child;
        if (Failed(folder->OpenStorage(rest.substr(0, slash), 0x12, child.Put()))) throw std::runtime_error("folder");
        folder = child;
    }
    RefPtr<IStream> stream;
    if (Failed(folder->OpenStream(rest, 0x12, stream.Put()))) throw std::runtime_error("no record " + elementPath);
    // The state is written little-endian at offset 76, the state field's place in a stored sync
    // file record.
    uint8_t bytes[4] = {uint8_t(state), uint8_t(state >> 8), uint8_t(state >> 16), uint8_t(state >> 24)};
    stream->Seek(76, STREAM_SEEK_SET, nullptr);
    ULONG written = 0;
    stream->Write(bytes, 4, &written);
    // The stream and the opened folders are released before the root commits, so nothing below the
    // root is still held open when the changes are written.
    stream.Reset();
    folder = RefPtr<IStorage>();
    if (Failed(root->Commit(0))) throw std::runtime_error("commit failed");
}

// The site is marked for sync, and its local root is the fixture's root folder, so a scan reads
// the files written through Write.
ScanFixture::ScanFixture() : root_(temp_ / "site/"), data_(temp_ / "Data/") {
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(data_);
    site = sync::MakeSiteRecord();
    site.flags |= sync::kSiteSync;
    site.name = "site";
    site.host = "ftp.example.org";
    site.remoteRoot = "/public_html";
    site.localRoot = root_;
}

void ScanFixture::Write(const std::string& relative, const std::string& bytes, int64_t seconds) {
    WriteFile(root_ + relative, bytes);
    SetWriteTime(root_ + relative, seconds);
}

// Every saved site refresh increments siteSaves. The queue is passed only when asked for;
// otherwise the scan gets nullptr.
bool ScanFixture::Scan(sync::ScanMode mode, bool withQueue) {
    sync::ScanServices services;
    services.ports = &ports;
    services.log = &log;
    services.dataFolder = data_;
    services.siteRefreshed = [this](sync::WebSiteRecord&) { ++siteSaves; };
    sync::CLocalScan scan(services);
    return scan.RefreshSiteDatabase(site, mode, withQueue ? &queue : nullptr);
}

}  // namespace palomir::test
