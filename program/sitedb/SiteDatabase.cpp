/*
 * Manages the site database file. It opens or creates the file, loads and saves the options and
 * the three proxy records, writes, moves, renames and deletes site streams, and builds the site
 * trees. Each operation opens the file afresh through OpenDatabase, does its work, then commits
 * and closes through CommitAndClose, so no storage is held open between calls. Options and proxy
 * records live in members that OpenSiteDatabase fills and the Save methods write back. Sites
 * loaded by LoadSite are cached by kind and by a normalised tree path, and LoadSiteTree empties
 * that cache.
 */
#include "sitedb/SiteDatabase.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DataHome.h"
#include "sitedb/DataFiles.h"
#include "sitedb/PredefinedSites.h"
#include "sitedb/ProxySettings.h"
#include "sync/ElementNaming.h"
#include "tavrin/ExDes.h"
#include "tavrin/ExStorage.h"

namespace palomir::sitedb {

using namespace compound;
using sync::WebSiteRecord;

namespace {

// Reads a whole stream of the current storage.
bool ReadWholeStream(tavrin::CExStorage& file, const std::string& name, std::vector<uint8_t>& bytes) {
    IStorage* storage = file.GetCurrentStg();
    if (!storage) return false;
    RefPtr<IStream> stream;
    if (Failed(storage->OpenStream(name, tavrin::kStgModeRead, stream.Put()))) return false;
    STATSTG status;
    // Streams over 16 MiB (1 << 24 bytes) are refused before any allocation, which also keeps the
    // size within the ULONG passed to Read.
    if (Failed(stream->Stat(&status)) || status.size > (uint64_t(1) << 24)) return false;
    bytes.resize(size_t(status.size));
    ULONG got = 0;
    if (Failed(stream->Read(bytes.data(), ULONG(bytes.size()), &got))) return false;
    // A short read keeps only the bytes actually returned, so decoders never see the zero-filled
    // tail.
    bytes.resize(got);
    return true;
}

// Builds storage paths such as "FtpSite\Games" for an FTP site in folder "Games", or plain
// "WebSite" for a sync site with an empty folder.
std::string StoragePathOf(SiteKind kind, const std::string& folderPath) {
    std::string path = SiteStorageName(kind);
    if (!folderPath.empty()) path += "\\" + folderPath;
    return path;
}

}  // namespace

const char* SiteStorageName(SiteKind kind) { return kind == SiteKind::Sync ? "WebSite" : "FtpSite"; }

SiteKind KindOfSite(const WebSiteRecord& site) { return site.IsSyncSite() ? SiteKind::Sync : SiteKind::Ftp; }

// Members start from their defaults, so a database without a SOCKS record, or one never opened,
// still has ports 21, 80 and 1080. The data folder gets a trailing slash so that file names can be
// joined to it.
CSiteDatabase::CSiteDatabase(app::UserPorts& ports, std::string dataFolder)
    : ports_(ports),
      dataFolder_(WithTrailingSlash(std::move(dataFolder))),
      options_(MakeDefaultOptions()),
      ftpProxy_(MakeFtpProxyRecord()),
      httpProxy_(MakeHttpProxyRecord()),
      socksProxy_(MakeSocksProxyRecord()) {}

CSiteDatabase::~CSiteDatabase() = default;

std::string CSiteDatabase::DatabasePath() const { return SiteDatabasePath(dataFolder_); }

std::string CSiteDatabase::SyncDatabasePathOf(const WebSiteRecord& site) const {
    return SyncDatabasePath(dataFolder_, site.name);
}

bool CSiteDatabase::OpenDatabase(tavrin::CExStorage& file) {
    return file.OpenSSFile(DatabasePath(), tavrin::kStgModeOpen);
}

bool CSiteDatabase::CommitAndClose(tavrin::CExStorage& file) {
    IStorage* root = file.GetRootStorage();
    // A commit needs the root storage. The file is closed whether or not the commit worked, and
    // the result reports only the commit.
    const bool committed = root && Succeeded(root->Commit(STGC_DEFAULT));
    file.Close();
    return committed;
}

bool CSiteDatabase::OpenSiteDatabase() {
    const std::string path = DatabasePath();
    {
        // This handle is scoped so it is closed before LoadOptions and LoadProxy open the file
        // again. A file that exists but will not open is reported and never replaced; only a
        // missing file leads to creating a new one.
        tavrin::CExStorage file;
        if (!OpenDatabase(file)) {
            if (PathExists(path) || !CreateSiteDatabase()) {
                ports_.MessageBox(CannotOpenText(path), app::MB_OK | app::MB_ICONERROR);
                return false;
            }
        }
    }
    // The options and the two original proxy records must all read, and any failure reports the
    // whole database as unreadable.
    if (!LoadOptions() || !LoadProxy(ftpProxy_, kFtpProxyStream) || !LoadProxy(httpProxy_, kHttpProxyStream)) {
        ports_.MessageBox(CannotOpenText(path), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    // The SOCKS record is newer than the file format's other records: a database without one
    // keeps the defaults; one that is there must read.
    tavrin::CExStorage file;
    // The Option storage is enumerated to find the SOCKS stream, because LoadProxy cannot tell a
    // missing stream from a broken one. Names are matched with the element-name comparison.
    bool hasSocks = false;
    if (OpenDatabase(file) && file.LocateStorage(kOptionStorage, false)) {
        std::vector<STATSTG> elements;
        if (Succeeded(file.GetCurrentStg()->EnumElements(&elements))) {
            for (const STATSTG& element : elements) hasSocks |= sync::SameElementName(element.name, kSocksProxyStream);
        }
    }
    // The handle is closed first because LoadProxy opens the file on its own.
    file.Close();
    if (hasSocks && !LoadProxy(socksProxy_, kSocksProxyStream)) {
        ports_.MessageBox(CannotOpenText(path), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    return true;
}

bool CSiteDatabase::CreateSiteDatabase() {
    const std::string path = DatabasePath();
    // Never overwrites a database: if the file appeared in the meantime, creation fails and the
    // caller reports it.
    if (!MakeDataFolder(dataFolder_) || PathExists(path)) return false;
    // The process id in the temporary name keeps two processes from building into the same file. A
    // leftover file from an earlier run with the same id is removed first.
    const std::string building = path + ".new-" + std::to_string(::getpid());
    ::unlink(building.c_str());
    tavrin::CExStorage file;
    if (!CreateNewDataFile(file, building)) return false;
    // The version text is stored with its terminating zero. The static_assert pins the stored size
    // at 12 bytes.
    static const char kVersion[] = "1, 2, 0, 77";
    static_assert(sizeof kVersion == 12);
    // The HTTP record written below carries the default port even if the member was changed before
    // creation.
    httpProxy_.port = HttpProxySettings::kDefaultPort;
    // The steps run in order and stop at the first failure: the version, the Option storage, the
    // default folders under FtpSite and WebSite, the options, the three proxy records, and then
    // the predefined sites.
    bool ok = file.CreateStream("Version", kVersion, sizeof kVersion) &&
              file.CreateStorage(kOptionStorage, false) &&
              file.LocateStorage(std::string("FtpSite\\") + kMyFavorites, true) &&
              file.LocateStorage(std::string("WebSite\\") + kMyWebs, true) && WriteOptions(file, true) &&
              WriteProxy(file, ftpProxy_, kFtpProxyStream) && WriteProxy(file, httpProxy_, kHttpProxyStream) &&
              WriteProxy(file, socksProxy_, kSocksProxyStream) && SeedPredefinedSites(file);
    // The commit is placed first so it runs, and closes the file, even after a failed step.
    ok = CommitAndClose(file) && ok;
    // Only a complete file is moved into place. On any failure the temporary file is removed and
    // the database path stays missing.
    if (!ok || !MoveNewFileIntoPlace(building, path)) {
        ::unlink(building.c_str());
        return false;
    }
    return true;
}

// ---- Options ----

bool CSiteDatabase::LoadOptions() {
    tavrin::CExStorage file;
    std::vector<uint8_t> bytes;
    // This fails when the Option storage or stream is missing or the stream does not decode;
    // options_ changes only on success.
    if (!OpenDatabase(file) || !file.LocateStorage(kOptionStorage, false) ||
        !ReadWholeStream(file, kOptionStream, bytes))
        return false;
    const auto options = DecodeOptionsStream(bytes.data(), bytes.size());
    if (!options) return false;
    options_ = *options;
    return true;
}

bool CSiteDatabase::WriteOptions(tavrin::CExStorage& file, bool create) {
    const auto bytes = EncodeOptionsStream(options_);
    if (!bytes || !file.LocateStorage(kOptionStorage, true)) return false;
    // A new database gets a fresh stream, while an existing options stream is replaced through
    // SetStream.
    if (create) return file.CreateStream(kOptionStream, bytes->data(), ULONG(bytes->size()));
    return file.SetStream(kOptionStream, bytes->data(), ULONG(bytes->size()), 0, true, false) != 0;
}

bool CSiteDatabase::SaveOptions(bool create) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    // The commit is attempted even when writing failed, so the file is always closed.
    const bool written = WriteOptions(file, create);
    return CommitAndClose(file) && written;
}

bool CSiteDatabase::LoadProxy(ProxyRecord& record, const std::string& name) {
    tavrin::CExStorage file;
    std::vector<uint8_t> bytes;
    if (!OpenDatabase(file) || !file.LocateStorage(kOptionStorage, false) || !ReadWholeStream(file, name, bytes))
        return false;
    const auto decoded = DecodeProxyStream(bytes.data(), bytes.size());
    if (!decoded) return false;
    // The record is replaced only after a successful decode, so a failure leaves the values loaded
    // earlier.
    record = *decoded;
    return true;
}

bool CSiteDatabase::WriteProxy(tavrin::CExStorage& file, const ProxyRecord& record, const std::string& name) {
    const auto bytes = EncodeProxyStream(record);
    // With create set, LocateStorage makes the Option storage if it is missing.
    if (!bytes || !file.LocateStorage(kOptionStorage, true)) return false;
    return file.SetStream(name, bytes->data(), ULONG(bytes->size()), 0, true, true) != 0;
}

bool CSiteDatabase::SaveProxy(const ProxyRecord& record, const std::string& name) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    const bool written = WriteProxy(file, record, name);
    return CommitAndClose(file) && written;
}

bool CSiteDatabase::SaveSettings() {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    // All three proxy records and the options go through one open and one commit. The chain stops
    // at the first failed write, but the writes already made are still committed.
    const bool written = WriteProxy(file, ftpProxy_, kFtpProxyStream) &&
                         WriteProxy(file, httpProxy_, kHttpProxyStream) &&
                         WriteProxy(file, socksProxy_, kSocksProxyStream) && WriteOptions(file, false);
    return CommitAndClose(file) && written;
}

// ---- Sites ----

std::string CSiteDatabase::CacheKey(const std::string& treePath) {
    // Each piece from SplitTreePath is joined with a trailing backslash, so the key depends only
    // on those pieces. ElementNameKey then makes cache lookups match the way element names are
    // compared.
    std::string normal;
    for (const std::string& piece : SplitTreePath(treePath)) normal += piece + "\\";
    return sync::ElementNameKey(normal);
}

void CSiteDatabase::ApplyAnonymousLogin(WebSiteRecord& site) const {
    // Only sites with the anonymous flag change. Their user and password are replaced in memory by
    // the options' anonymous login, never in the file.
    if (!(site.flags & sync::kSiteAnonymous)) return;
    site.user = options_.AnonymousUser();
    site.password = options_.AnonymousPassword();
}

WebSiteRecord* CSiteDatabase::LoadSite(SiteKind kind, const std::string& treePath) {
    const std::string key = CacheKey(treePath);
    // A hit returns the same object every time, so changes made through the pointer are seen by
    // later calls. The pointer stays valid until that entry is uncached or replaced, or the cache
    // is cleared.
    for (CachedSite& cached : cache_) {
        if (cached.kind == kind && cached.key == key) return cached.site.get();
    }
    const auto [folder, name] = SplitSitePath(treePath);
    // A path with no site-name part names a folder, not a site.
    if (name.empty()) return nullptr;
    tavrin::CExStorage file;
    std::vector<uint8_t> bytes;
    if (!OpenDatabase(file) || !file.LocateStorage(StoragePathOf(kind, folder), false) ||
        !ReadWholeStream(file, name, bytes))
        return nullptr;
    // The file is closed before decoding, because the stream bytes are already in memory.
    file.Close();
    auto site = sync::DecodeSiteStream(bytes.data(), bytes.size(), CExDes());
    if (!site) return nullptr;
    ApplyAnonymousLogin(*site);
    // Only decoded sites are cached, so a failed load is tried against the file again next time.
    cache_.push_back({kind, key, std::make_unique<WebSiteRecord>(std::move(*site))});
    return cache_.back().site.get();
}

WebSiteRecord* CSiteDatabase::CacheSite(SiteKind kind, const std::string& treePath, const WebSiteRecord& site) {
    // An earlier entry for the same path is destroyed first, so pointers returned for it before
    // are no longer valid.
    UncacheSite(kind, treePath);
    cache_.push_back({kind, CacheKey(treePath), std::make_unique<WebSiteRecord>(site)});
    return cache_.back().site.get();
}

void CSiteDatabase::UncacheSite(SiteKind kind, const std::string& treePath) {
    const std::string key = CacheKey(treePath);
    cache_.remove_if([&](const CachedSite& cached) { return cached.kind == kind && cached.key == key; });
}

void CSiteDatabase::ClearSiteCache() { cache_.clear(); }

bool CSiteDatabase::WriteSite(tavrin::CExStorage& file, const std::string& folderPath, WebSiteRecord& site,
                              int action, bool withTexts) {
    // The storage path follows the site's own kind, and missing folders are created even for a
    // delete.
    if (!file.LocateStorage(StoragePathOf(KindOfSite(site), folderPath), true)) return false;
    if (action == kDeleteSite) return file.DestroyElement(site.name) != 0;
    // Any action other than delete, save-new or save-update returns false before the site is
    // touched.
    if (action != kSaveNewSite && action != kSaveUpdateSite) return false;
    // Every save sets modified, while created is set only for a new site and then equals modified.
    site.modified = LocalNow();
    if (action == kSaveNewSite) site.created = site.modified;
    std::vector<uint8_t> bytes;
    if (withTexts) {
        auto encoded = sync::EncodeSiteStream(site, CExDes());
        if (!encoded) return false;
        bytes = std::move(*encoded);
    } else {
        // Only the fixed part: the stored texts stay, and so do the lengths that describe them.
        std::array<uint16_t, 10> lengths{};
        // An update reads back the stored fixed part to take its ten text lengths, so the
        // rewritten fixed part still describes the texts left in the stream. A new site has no
        // texts, so all the lengths stay zero.
        if (action == kSaveUpdateSite) {
            uint8_t stored[sync::kWebSiteFixedSize];
            ULONG got = 0;
            // A stored stream shorter than the fixed part fails the save rather than writing wrong
            // lengths.
            if (!file.GetStream(site.name, stored, sizeof stored, &got) || got != sizeof stored) return false;
            lengths = sync::StoredTextLengths(stored);
        }
        const auto fixed = sync::EncodeSiteFixedPart(site, lengths);
        bytes.assign(fixed.begin(), fixed.end());
    }
    if (action == kSaveNewSite) return file.CreateStream(site.name, bytes.data(), ULONG(bytes.size()));
    return file.SetStream(site.name, bytes.data(), ULONG(bytes.size()), 0, withTexts, false) != 0;
}

bool CSiteDatabase::SaveSite(const std::string& folderPath, WebSiteRecord& site, int action, bool withTexts) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    const bool written = WriteSite(file, folderPath, site, action, withTexts);
    return CommitAndClose(file) && written;
}

bool CSiteDatabase::RenameSiteStream(SiteKind kind, const std::string& folderPath, const std::string& oldName,
                                     const std::string& newName) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    const bool renamed =
        file.LocateStorage(StoragePathOf(kind, folderPath), false) && file.RenameElement(oldName, newName) != 0;
    return CommitAndClose(file) && renamed;
}

// The site is first created in the target folder and only then deleted from the source, so no
// failure in between loses it. If creating the copy fails, nothing is committed.
bool CSiteDatabase::MoveSite(const std::string& fromFolder, const std::string& toFolder, WebSiteRecord& site) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    // The caller's record gets the new modified time even when the move then fails.
    site.modified = LocalNow();
    const auto bytes = sync::EncodeSiteStream(site, CExDes());
    const SiteKind kind = KindOfSite(site);
    if (!bytes || !file.LocateStorage(StoragePathOf(kind, toFolder), true) ||
        !file.CreateStream(site.name, bytes->data(), ULONG(bytes->size()))) {
        file.Close();
        return false;
    }
    // If the old copy cannot be deleted, the new copy is removed and that state is committed,
    // leaving one site in the source.
    if (!file.LocateStorage(StoragePathOf(kind, fromFolder), false) || !file.DestroyElement(site.name)) {
        // The site stays where it was.
        if (file.LocateStorage(StoragePathOf(kind, toFolder), false)) file.DestroyElement(site.name);
        CommitAndClose(file);
        return false;
    }
    return CommitAndClose(file);
}

bool CSiteDatabase::CreateFolder(SiteKind kind, const std::string& folderPath) {
    tavrin::CExStorage file;
    if (!OpenDatabase(file)) return false;
    const bool created = file.LocateStorage(StoragePathOf(kind, folderPath), true);
    return CommitAndClose(file) && created;
}

bool CSiteDatabase::SeedPredefinedSites(tavrin::CExStorage& file) {
    for (const PredefinedSiteRow& row : PredefinedSiteTable()) {
        // Rows with an empty name are skipped, even when they carry a host.
        if (!*row.name) continue;
        WebSiteRecord site = sync::MakeSiteRecord();
        site.flags = sync::kPredefinedSiteFlags;
        site.name = row.name;
        site.host = row.host;
        site.remoteRoot = row.remoteFolder;
        site.comment = row.description;
        // The first failed write stops the seeding, and CreateSiteDatabase then discards the whole
        // new file.
        if (!WriteSite(file, row.folder, site, kSaveNewSite, true)) return false;
    }
    return true;
}

// ---- Trees ----

namespace {

// Walks the storage depth-first. Each sub-storage becomes a folder and is walked under its own
// path, and each stream becomes a site in the current folder. A storage that fails to open is
// still added as an empty folder, and a failed enumeration leaves that level out.
void WalkSiteStorage(IStorage* storage, const std::string& path, SiteKind kind, CSiteTree& tree,
                     const CSiteDatabase& database) {
    std::vector<STATSTG> elements;
    if (Failed(storage->EnumElements(&elements))) return;
    for (const STATSTG& element : elements) {
        // Top-level items get no leading separator, so paths run "A", then "A\B".
        const std::string itemPath = path.empty() ? element.name : path + "\\" + element.name;
        if (element.type == STGTY_STORAGE) {
            tree.FindOrCreateFolder(itemPath);
            RefPtr<IStorage> child;
            if (Succeeded(storage->OpenStorage(element.name, tavrin::kStgModeOpen, child.Put())))
                WalkSiteStorage(child.get(), itemPath, kind, tree, database);
        } else if (element.type == STGTY_STREAM) {
            bool exists = false;
            // Only sync sites check that their own sync database file exists; FTP sites are always
            // added with exists false.
            if (kind == SiteKind::Sync) {
                WebSiteRecord named;
                named.name = element.name;
                // SyncDatabasePathOf uses only the site name, so a record with just the name set
                // is enough.
                exists = ::access(database.SyncDatabasePathOf(named).c_str(), F_OK) == 0;
            }
            tree.AddSite(path, element.name, exists);
        }
    }
}

}  // namespace

bool CSiteDatabase::LoadSiteTree(SiteKind kind) {
    CSiteTree& tree = Tree(kind);
    tavrin::CExStorage file;
    if (!OpenDatabase(file) || !file.LocateStorage(SiteStorageName(kind), false)) return false;
    // The tree is cleared only once the file and the kind's storage have opened, so a failure
    // leaves the old tree intact.
    tree.Clear();
    // Clearing the cache makes every pointer from LoadSite and CacheSite invalid.
    ClearSiteCache();
    WalkSiteStorage(file.GetCurrentStg(), {}, kind, tree, *this);
    return true;
}

}  // namespace palomir::sitedb
