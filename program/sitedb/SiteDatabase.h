// The site database "Palomir.sdt": site definitions, options and proxy settings, with the
// site cache and the two site trees built from it. Owned by the main window; used on the
// window thread only. Every operation opens the file, does its work and closes it again.
//
// Layout: "Version" (the text "1, 2, 0, 77" and a zero byte); "Option" with "SysOption",
// "FtpProxy", "HttpProxy" and "SocksProxy"; "FtpSite" (plain FTP sites, starting with the folder
// "My Favorites" and the predefined sites) and "WebSite" (sync sites, starting with "My Webs"),
// each holding folders as storages to any depth and one stream per site named after it.
//
// An existing file that cannot be opened (locked by another process, damaged, not readable) is
// never replaced: the open fails with "无法打开文件: \r\n" + path and the file stays as it is. A
// new database is built under a temporary name and moved into place complete, so a crash while
// it is made leaves no half-made database behind.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "app/UserPorts.h"
#include "sitedb/ProxyRecord.h"
#include "sitedb/SiteTree.h"
#include "sitedb/SystemOptions.h"
#include "sync/WebSiteRecord.h"

namespace tavrin {
class CExStorage;
}

namespace palomir::sitedb {

enum class SiteKind { Ftp, Sync };

// "FtpSite" or "WebSite".
const char* SiteStorageName(SiteKind kind);
SiteKind KindOfSite(const sync::WebSiteRecord& site);

// Actions of SaveSite.
inline constexpr int kSaveNewSite = 101;
inline constexpr int kSaveUpdateSite = 103;
inline constexpr int kDeleteSite = 32800;

inline constexpr const char* kVersionText = "1, 2, 0, 77";
inline constexpr const char* kOptionStorage = "Option";
inline constexpr const char* kOptionStream = "SysOption";
inline constexpr const char* kMyFavorites = "My Favorites";
inline constexpr const char* kMyWebs = "My Webs";

class CSiteDatabase {
public:
    CSiteDatabase(app::UserPorts& ports, std::string dataFolder);
    ~CSiteDatabase();
    CSiteDatabase(const CSiteDatabase&) = delete;
    CSiteDatabase& operator=(const CSiteDatabase&) = delete;

    const std::string& DataFolder() const { return dataFolder_; }
    std::string DatabasePath() const;
    app::UserPorts& Ports() { return ports_; }

    // Start-up: opens the site database, or creates it when no file of that name exists; then
    // loads the options, "FtpProxy", "HttpProxy" and "SocksProxy" (defaults when a database made
    // before it has none). Any failure shows "无法打开文件: \r\n" + path and returns false.
    bool OpenSiteDatabase();
    // Creates the data folder and a new site database with the current options, the proxy
    // records and the predefined sites. False when the file cannot be created or exists.
    bool CreateSiteDatabase();

    // ---- Options ----
    SystemOptions& Options() { return options_; }
    const SystemOptions& Options() const { return options_; }
    ProxyRecord& FtpProxy() { return ftpProxy_; }
    ProxyRecord& HttpProxy() { return httpProxy_; }
    ProxyRecord& SocksProxy() { return socksProxy_; }
    bool LoadOptions();
    // With `create` the stream "SysOption" is created (replacing); else it must exist.
    bool SaveOptions(bool create);
    // Reads or writes one proxy record ("FtpProxy", "HttpProxy" or "SocksProxy").
    bool LoadProxy(ProxyRecord& record, const std::string& name);
    bool SaveProxy(const ProxyRecord& record, const std::string& name);
    // What the options sheet's OK saves: the three proxy records and "SysOption".
    bool SaveSettings();

    // ---- Sites ----
    // The site at `treePath` (folders and name joined by "\") of the given tree; from the cache
    // when it is there, else read (the password deciphered; with the anonymous flag, user and
    // password replaced by the anonymous-login options) and cached. Null when there is none.
    sync::WebSiteRecord* LoadSite(SiteKind kind, const std::string& treePath);
    // Writes a site in the folder `folderPath` of its tree (by flag 0x01), creating the folder:
    // action 101 new (created = now, the stream made afresh), 103 update (the existing stream;
    // without texts only the fixed part, leaving the stored texts alone), 32800 delete. Sets
    // `modified` to now. False when the database cannot be opened or the write fails.
    bool SaveSite(const std::string& folderPath, sync::WebSiteRecord& site, int action, bool withTexts);
    // Renames the stream of the site `oldName` in the folder `folderPath` of its tree. False when
    // the database cannot be opened or the rename fails (a name taken, for one).
    bool RenameSiteStream(SiteKind kind, const std::string& folderPath, const std::string& oldName,
                          const std::string& newName);
    // Moves a site's stream from the folder `fromFolder` to `toFolder` of its tree (created when
    // missing), writing `site` there as it is (its creation time kept). One commit: the site is
    // in exactly one of the two folders afterwards.
    bool MoveSite(const std::string& fromFolder, const std::string& toFolder, sync::WebSiteRecord& site);
    // Creates the storage of a site-tree folder ("A\B") with its missing parents.
    bool CreateFolder(SiteKind kind, const std::string& folderPath);
    // Puts a copy of `site` into the cache under `treePath`, replacing an entry there.
    sync::WebSiteRecord* CacheSite(SiteKind kind, const std::string& treePath, const sync::WebSiteRecord& site);
    // Drops the cache entry of one site.
    void UncacheSite(SiteKind kind, const std::string& treePath);
    void ClearSiteCache();

    // Rebuilds a site tree from the database (and clears the site cache).
    bool LoadSiteTree(SiteKind kind);
    CSiteTree& Tree(SiteKind kind) { return kind == SiteKind::Sync ? syncTree_ : ftpTree_; }

    // The path of a site's sync database file.
    std::string SyncDatabasePathOf(const sync::WebSiteRecord& site) const;

private:
    struct CachedSite {
        SiteKind kind;
        std::string key;
        std::unique_ptr<sync::WebSiteRecord> site;
    };

    // The steps on a file that is already open.
    bool WriteSite(tavrin::CExStorage& file, const std::string& folderPath, sync::WebSiteRecord& site, int action,
                   bool withTexts);
    bool WriteOptions(tavrin::CExStorage& file, bool create);
    bool WriteProxy(tavrin::CExStorage& file, const ProxyRecord& record, const std::string& name);
    bool SeedPredefinedSites(tavrin::CExStorage& file);
    bool OpenDatabase(tavrin::CExStorage& file);
    static bool CommitAndClose(tavrin::CExStorage& file);
    static std::string CacheKey(const std::string& treePath);
    void ApplyAnonymousLogin(sync::WebSiteRecord& site) const;

    app::UserPorts& ports_;
    std::string dataFolder_;
    SystemOptions options_;
    ProxyRecord ftpProxy_;
    ProxyRecord httpProxy_;
    ProxyRecord socksProxy_;
    std::list<CachedSite> cache_;
    CSiteTree ftpTree_;
    CSiteTree syncTree_;
};

}  // namespace palomir::sitedb
