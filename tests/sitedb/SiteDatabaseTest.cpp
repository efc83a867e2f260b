// The site database file: a new database, sites, options and proxies stored and loaded, and
// the files it never wipes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "app/ScriptedUserPorts.h"
#include "platform/LittleEndian.h"
#include "sitedb/DataFiles.h"
#include "sitedb/PredefinedSites.h"
#include "sitedb/ProxySettings.h"
#include "sitedb/SiteDatabase.h"
#include "support/TestSupport.h"
#include "tavrin/ExDes.h"
#include "tavrin/ExStorage.h"

namespace palomir::test {
namespace {

using namespace sitedb;
using sync::WebSiteRecord;

// Tests the site database file from the outside: each test opens a database in a temporary data
// folder, drives it through its open, save, load and tree calls, and checks the result through the
// class's own readers or by dumping the file with a Python olefile script. ReadWithOlefile turns
// that dump into a map from backslash-joined element path to Element. Hex renders expected bytes
// as lower-case hex, so byte ranges can be compared as substrings at twice their byte offset.
// OpenSiteDatabase has to succeed before any site, option or tree call. The last tests check that
// an existing file that cannot be opened makes opening fail with one message box and is left byte
// for byte as it was.
struct Element {
    bool storage = false;
    size_t size = 0;
    std::string hex;
};

// The database as python3-olefile reads it.
std::map<std::string, Element> ReadWithOlefile(const std::string& path) {
    // EXPECT rather than ASSERT: a failed script run is reported with its output, but parsing
    // still goes on, so the caller gets whatever lines were printed.
    const CommandResult r =
        RunCommand({PythonPath(), SourceDir() + "/tests/sitedb/olefile_tree.py", path}, {}, false);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, Element> elements;
    std::istringstream lines(r.output);
    std::string line;
    // Each output line is one element: "S path" for a storage, "F path size hex" for a stream.
    while (std::getline(lines, line)) {
        Element element;
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (line.rfind("S ", 0) == 0) {
            element.storage = true;
            // A storage has no size or bytes; only its path after the two-character tag is kept.
            elements[line.substr(2)] = element;
            continue;
        }
        // "F path size hex": the path may hold spaces, the size and hex do not.
        const size_t hexAt = line.rfind(' ');
        // Searching backwards from just before the last space finds the space before the size. For
        // "F a b 3 616263": hexAt is 7 and sizeAt is 5, giving size "3", hex "616263" and key "a
        // b".
        const size_t sizeAt = line.rfind(' ', hexAt - 1);
        element.size = std::stoul(line.substr(sizeAt + 1, hexAt - sizeAt - 1));
        element.hex = line.substr(hexAt + 1);
        // The key is the text between the "F " tag and the space before the size.
        elements[line.substr(2, sizeAt - 2)] = element;
    }
    return elements;
}

// Two digits per byte, high nibble first, so Hex(x) can be searched for inside an Element's hex.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Iterating as unsigned char keeps bytes above 0x7f from sign-extending, so c >> 4 stays
    // within 0..15.
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Fields are built in declaration order: temp before data, and data before db. Reordering them
// would hand the database an unconstructed path. data ends with a slash because file names are
// appended to it directly.
struct DatabaseFixture {
    TempDir temp;
    app::ScriptedUserPorts ports;
    std::string data = temp / "home/Data/";
    CSiteDatabase db{ports, data};
};

TEST(SiteDatabase, NewDatabaseHoldsItsElementsAndThePredefinedSites) {
    DatabaseFixture f;
    // No file exists yet, so opening creates it, and no message box is shown.
    ASSERT_TRUE(f.db.OpenSiteDatabase());
    EXPECT_TRUE(f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox).empty());
    const auto elements = ReadWithOlefile(f.db.DatabasePath());
    ASSERT_TRUE(elements.count("Version"));
    EXPECT_EQ(elements.at("Version").size, 12u);
    // The explicit length of 12 keeps the trailing NUL in the expected bytes; the literal alone
    // would stop at 11.
    EXPECT_EQ(elements.at("Version").hex, Hex(std::string("1, 2, 0, 77\0", 12)));
    for (const char* storage : {"Option", "FtpSite", "FtpSite\\My Favorites", "WebSite", "WebSite\\My Webs"})
        EXPECT_TRUE(elements.count(storage) && elements.at(storage).storage) << storage;
    for (const char* stream : {"Option\\SysOption", "Option\\FtpProxy", "Option\\HttpProxy", "Option\\SocksProxy"})
        EXPECT_TRUE(elements.count(stream) && !elements.at(stream).storage) << stream;
    // Hex offset 48 is byte 24 of the stream. "5000" is the bytes 0x50 0x00, which read
    // little-endian give 80. In the next line, "1500" gives 0x15 = 21.
    EXPECT_EQ(elements.at("Option\\HttpProxy").hex.substr(48, 4), "5000") << "HTTP proxy port 80";
    EXPECT_EQ(elements.at("Option\\FtpProxy").hex.substr(48, 4), "1500") << "firewall port 21";

    std::map<std::string, int> sitesPerFolder;
    int sites = 0;
    for (const auto& [path, element] : elements) {
        // Storages are folders and are skipped; only streams under FtpSite count as sites.
        if (element.storage || path.rfind("FtpSite\\", 0) != 0) continue;
        ++sites;
        // Offset 8 skips "FtpSite\", and the folder runs up to the last backslash, so
        // "FtpSite\Predefined Sites\Games\x" counts toward "Predefined Sites\Games".
        sitesPerFolder[path.substr(8, path.rfind('\\') - 8)]++;
        const std::string bytes = element.hex;
        // Byte offsets are doubled for the hex string; 8 hex digits are a 4-byte little-endian
        // value at byte 168.
        EXPECT_EQ(bytes.substr(168 * 2, 8), "8c000000") << path << ": flags 0x8c";
        EXPECT_EQ(bytes.substr(274 * 2, 8), "00000000") << path << ": no user and no password stored";
    }
    // 35 is the sum of the per-folder counts below: 3+3+8+10+2+3+5+1.
    EXPECT_EQ(sites, 35);
    const std::map<std::string, int> expected = {
        {"Predefined Sites\\Games", 3},
        {"Predefined Sites\\Software\\Cryptology", 3},
        {"Predefined Sites\\Software\\Programmers", 8},
        {"Predefined Sites\\Software\\Linux", 10},
        {"Predefined Sites\\Software\\Other", 2},
        {"Predefined Sites\\Software\\Company", 3},
        {"Predefined Sites\\Software\\Organizaion", 5},
        {"Predefined Sites\\Software\\Tools", 1},
    };
    EXPECT_EQ(sitesPerFolder, expected);
    for (const auto& [path, element] : elements) {
        // rfind at 0 returns 0 only for a prefix match, so EXPECT_NE against 0 means nothing lies
        // under "WebSite\My Webs\".
        EXPECT_NE(path.rfind("WebSite\\My Webs\\", 0), 0u) << "no sync site at the start: " << path;
    }
    EXPECT_FALSE(elements.count("FtpSite\\My Web")) << "folder-only rows create nothing";

    // Only the database is left in the data folder, and only its owner may read it.
    std::vector<std::string> names;
    // Opening leaves no file in the data folder but the database itself.
    for (const auto& entry : std::filesystem::directory_iterator(f.data)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Palomir.sdt"});
    struct stat st{};
    ASSERT_EQ(::stat(f.db.DatabasePath().c_str(), &st), 0);
    // Masking with 0777 keeps just the permission bits: owner read and write for the file, and
    // owner only for the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SiteDatabase, PredefinedTable) {
    const auto& table = PredefinedSiteTable();
    // Row 0 has a folder but an empty name; such a row yields a folder and no site stream.
    EXPECT_STREQ(table[0].folder, "My Web");
    EXPECT_STREQ(table[1].folder, "My Favorites");
    EXPECT_STREQ(table[0].name, "");
    EXPECT_STREQ(table[40].folder, "");
    EXPECT_STREQ(table[39].host, "");
    int below = 0, named = 0;
    std::map<std::string, int> names;
    // The range-for visits every row, including the rows at 39 and 40 that have an empty host or
    // folder.
    for (const auto& row : table) {
        // The prefix count includes folder-only rows, which is why it is 37 while named rows are
        // 35.
        if (std::string(row.folder).rfind("Predefined Sites\\", 0) == 0) ++below;
        if (*row.name) {
            ++named;
            // A name seen a second time makes the count 2 and fails. Every named row also needs a
            // non-empty host.
            EXPECT_EQ(++names[row.name], 1) << row.name << " named twice";
            EXPECT_NE(*row.host, 0) << row.name;
        }
    }
    EXPECT_EQ(below, 37);
    // 35 named rows match the 35 site streams that a new database holds.
    EXPECT_EQ(named, 35);
}

TEST(SiteDatabase, SitesStoredAndLoaded) {
    DatabaseFixture f;
    ASSERT_TRUE(f.db.OpenSiteDatabase());
    WebSiteRecord site = sync::MakeSiteRecord();
    site.host = "h";
    site.name = "n";
    ASSERT_TRUE(f.db.SaveSite("My Favorites", site, kSaveNewSite, true));
    auto elements = ReadWithOlefile(f.db.DatabasePath());
    ASSERT_TRUE(elements.count("FtpSite\\My Favorites\\n"));
    const Element& stored = elements.at("FtpSite\\My Favorites\\n");
    // 300 bytes: a 296-byte fixed part, then "h\0n\0", the host and then the name, each
    // NUL-terminated. substr(296*2) takes the hex from byte 296 on.
    EXPECT_EQ(stored.size, 300u);
    EXPECT_EQ(stored.hex.substr(296 * 2), Hex(std::string("h\0n\0", 4))) << "host first, then name";

    // A sync site in a new folder, with a password and every text.
    WebSiteRecord web = sync::MakeSiteRecord();
    // The sync flag sends the record under the WebSite storage, which is why it is read back at
    // "WebSite\My Webs\Work\web". The save also creates the "Work" folder.
    web.flags |= sync::kSiteSync | sync::kSiteSavePassword;
    web.name = "web";
    web.host = "ftp.example.org";
    web.user = "bob";
    web.password = "pa ss word";
    web.localRoot = "/srv/www/";
    web.remoteRoot = "/public_html";
    web.comment = "comment";
    web.extra2 = "extra";
    ASSERT_TRUE(f.db.SaveSite("My Webs\\Work", web, kSaveNewSite, true));
    const WebSiteRecord* loaded = f.db.LoadSite(SiteKind::Sync, "My Webs\\Work\\web");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, "pa ss word");
    EXPECT_EQ(loaded->extra2, "extra");
    EXPECT_EQ(loaded->created, web.created);
    // The identical pointer shows that LoadSite caches records. A reload that must read the file
    // again needs ClearSiteCache first.
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, "My Webs\\Work\\web"), loaded) << "the second load is the cached one";
    const std::string cipher = ReadWithOlefile(f.db.DatabasePath()).at("WebSite\\My Webs\\Work\\web").hex;
    // The plain password's hex must not appear anywhere in the stream.
    EXPECT_EQ(cipher.find(Hex("pa ss word")), std::string::npos) << "the password is stored enciphered";

    // An update without texts changes the fixed part and keeps the stored texts.
    web.fileCount = 1234;
    web.user = "changed in memory only";
    ASSERT_TRUE(f.db.SaveSite("My Webs\\Work", web, kSaveUpdateSite, false));
    // After the cache is cleared the load reads the file, so fileCount 1234 together with the old
    // user show which parts the update wrote.
    f.db.ClearSiteCache();
    loaded = f.db.LoadSite(SiteKind::Sync, "my webs\\work\\WEB");
    ASSERT_TRUE(loaded) << "tree paths are matched as element names are";
    EXPECT_EQ(loaded->fileCount, 1234u);
    EXPECT_EQ(loaded->user, "bob");
    EXPECT_EQ(loaded->comment, "comment");

    // Deleting a site leaves its folder.
    ASSERT_TRUE(f.db.SaveSite("My Webs\\Work", web, kDeleteSite, false));
    elements = ReadWithOlefile(f.db.DatabasePath());
    EXPECT_FALSE(elements.count("WebSite\\My Webs\\Work\\web"));
    EXPECT_TRUE(elements.count("WebSite\\My Webs\\Work"));
    // Clearing the cache makes the load go to the file, where the site is gone.
    f.db.ClearSiteCache();
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, "My Webs\\Work\\web"), nullptr);
}

TEST(SiteDatabase, PredefinedSiteLogsInWithTheAnonymousOptions) {
    DatabaseFixture f;
    ASSERT_TRUE(f.db.OpenSiteDatabase());
    const WebSiteRecord* site = f.db.LoadSite(SiteKind::Ftp, "Predefined Sites\\Software\\Linux\\Debian");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->user, "anonymous");
    EXPECT_EQ(site->password, "razir@");
    EXPECT_EQ(site->host, "ftp.debian.org");
    // The same flags the first test finds in every predefined stream.
    EXPECT_EQ(site->flags, 0x8cu);
    EXPECT_FALSE(site->IsSyncSite());
}

TEST(SiteDatabase, OptionsAndProxiesSurviveAReopen) {
    TempDir temp;
    const std::string data = temp / "Data/";
    app::ScriptedUserPorts ports;
    {
        // The inner scope destroys the first database before the second opens the same file.
        CSiteDatabase db(ports, data);
        ASSERT_TRUE(db.OpenSiteDatabase());
        db.Options().SetDWord(kOptConnectTimeout, 45000);
        // A slot with no named accessor is stored and restored as it is.
        db.Options().slots[17] = "unnamed slot";
        // Proxy settings round-trip through the raw record: they are converted to a struct,
        // changed, and written back with the matching Store call.
        FtpFirewallSettings firewall = FtpFirewallFromRecord(db.FtpProxy());
        firewall.kind = 3;
        firewall.password = "fw-pass";
        StoreFtpFirewall(firewall, db.FtpProxy());
        SocksSettings socks;
        socks.kind = SocksSettings::kSocks4;
        socks.host = "socks.local";
        StoreSocks(socks, db.SocksProxy());
        // The reopened database below can only see these changes if SaveSettings wrote them.
        ASSERT_TRUE(db.SaveSettings());
    }
    CSiteDatabase db(ports, data);
    ASSERT_TRUE(db.OpenSiteDatabase());
    EXPECT_EQ(db.Options().DWord(kOptConnectTimeout), 45000u);
    EXPECT_EQ(db.Options().slots[17], "unnamed slot");
    EXPECT_EQ(FtpFirewallFromRecord(db.FtpProxy()).kind, 3u);
    EXPECT_EQ(FtpFirewallFromRecord(db.FtpProxy()).password, "fw-pass");
    EXPECT_EQ(SocksFromRecord(db.SocksProxy()).host, "socks.local");
    // The HTTP proxy was never changed and keeps the default port 80, the same value the first
    // test reads as "5000".
    EXPECT_EQ(HttpProxyFromRecord(db.HttpProxy()).port, 80);
}

TEST(SiteDatabase, DatabaseWithoutSocksRecordKeepsTheDefaults) {
    TempDir temp;
    const std::string data = temp / "Data/";
    app::ScriptedUserPorts ports;
    {
        CSiteDatabase db(ports, data);
        ASSERT_TRUE(db.OpenSiteDatabase());
    }
    {
        // The element is removed with the storage class directly, and the file is closed before
        // the database reopens it.
        tavrin::CExStorage file;
        ASSERT_TRUE(file.OpenSSFile(data + "Palomir.sdt", 0x12));
        ASSERT_TRUE(file.LocateStorage("Option", false));
        ASSERT_TRUE(file.DestroyElement("SocksProxy"));
        file.Close();
    }
    CSiteDatabase db(ports, data);
    ASSERT_TRUE(db.OpenSiteDatabase());
    // With the stream missing, the SOCKS record keeps its defaults, direct with port 1080, and
    // SaveSettings writes the stream back.
    EXPECT_EQ(SocksFromRecord(db.SocksProxy()).kind, SocksSettings::kDirect);
    EXPECT_EQ(SocksFromRecord(db.SocksProxy()).port, 1080);
    ASSERT_TRUE(db.SaveSettings());
    EXPECT_TRUE(ReadWithOlefile(data + "Palomir.sdt").count("Option\\SocksProxy"));
}

TEST(SiteDatabase, ExistingFileThatCannotBeOpenedIsNeverReplaced) {
    struct Case {
        const char* what;
        bool lockIt;
        std::string content;
        bool missingOptions;
    };
    const Case cases[] = {
        {"locked by another open", true, "", false},
        {"not a compound file", false, "sites the user cares about, in a file damaged on disk", false},
        {"a compound file without options", false, "", true},
    };
    for (const Case& c : cases) {
        DatabaseFixture f;
        tavrin::CExStorage holder;
        if (c.lockIt) {
            // The first open creates the database, and holder keeps a second handle open on it
            // while another database object tries to open it.
            ASSERT_TRUE(f.db.OpenSiteDatabase());
            ASSERT_TRUE(holder.OpenSSFile(f.db.DatabasePath(), 0x12));
        } else if (c.missingOptions) {
            // The data folder does not exist yet, because this fixture's database was never
            // opened.
            ASSERT_TRUE(MakeDataFolder(f.data));
            ASSERT_TRUE(holder.CreateSSFile(f.db.DatabasePath(), 0x1012));
            holder.Close();
        } else {
            WriteFile(f.db.DatabasePath(), c.content);
        }
        // A snapshot of the bytes, compared after the failed open.
        const std::string before = ReadFile(f.db.DatabasePath());
        // Clearing the calls means only the boxes from the second open are counted.
        f.ports.ClearCalls();
        CSiteDatabase again(f.ports, f.data);
        EXPECT_FALSE(again.OpenSiteDatabase()) << c.what;
        const auto boxes = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        // The box text is a fixed prefix, CR LF, and then the full database path.
        EXPECT_EQ(boxes[0].text, "无法打开文件: \r\n" + f.db.DatabasePath()) << c.what;
        holder.Close();
        EXPECT_EQ(ReadFile(f.db.DatabasePath()), before) << c.what;
    }
}

TEST(SiteDatabase, SiteTreesFromTheDatabase) {
    DatabaseFixture f;
    ASSERT_TRUE(f.db.OpenSiteDatabase());
    WebSiteRecord web = sync::MakeSiteRecord();
    web.flags |= sync::kSiteSync;
    web.name = "with-db";
    ASSERT_TRUE(f.db.SaveSite("My Webs", web, kSaveNewSite, true));
    // An empty "<name>.dat" in the data folder is enough to mark with-db's database as existing
    // ("+"). SaveSite creates no such file, so without-db shows "-".
    WriteFile(f.data + "with-db.dat", "");
    web.name = "without-db";
    ASSERT_TRUE(f.db.SaveSite("Clients\\Big", web, kSaveNewSite, true));
    ASSERT_TRUE(f.db.LoadSite(SiteKind::Sync, "My Webs\\with-db"));
    ASSERT_TRUE(f.db.LoadSiteTree(SiteKind::Sync));
    ASSERT_TRUE(f.db.LoadSiteTree(SiteKind::Ftp));
    std::vector<std::string> lines;
    // Walk reports items depth first; top-level folders have depth 0.
    f.db.Tree(SiteKind::Sync).Walk([&](const CSiteTree::Item& item, const std::string& path, int depth) {
        lines.push_back(std::to_string(depth) + " " + path + (item.isSite ? (item.databaseExists ? " +" : " -") : ""));
        if (item.isSite) {
            // Every sync site item gets the same image indexes.
            EXPECT_EQ(item.image, 8);
            EXPECT_EQ(item.selectedImage, 4);
        }
    });
    // In the compound file's name order: shorter names first, then by upper case.
    const std::vector<std::string> expected = {"0 Clients", "1 Clients\\Big", "2 Clients\\Big\\without-db -",
                                               "0 My Webs", "1 My Webs\\with-db +"};
    EXPECT_EQ(lines, expected);
    CSiteTree& ftp = f.db.Tree(SiteKind::Ftp);
    // The 35 predefined sites; no other FTP site exists.
    EXPECT_EQ(ftp.SitePaths().size(), 35u);
    EXPECT_TRUE(ftp.FindItem("My Favorites"));
    // "My Favorites" is present as an empty folder.
    EXPECT_TRUE(ftp.FindItem("My Favorites")->children.empty());
    ftp.Select("Predefined Sites\\Games");
    EXPECT_FALSE(ftp.GetSelectedSite()) << "a folder is no site";
    ftp.Select("predefined sites\\games\\BLIZZARD");
    // Selection matches the path case-insensitively, and GetSelectedSite returns the spelling
    // stored in the tree.
    EXPECT_EQ(ftp.GetSelectedSite().value_or(""), "Predefined Sites\\Games\\Blizzard");
}

}  // namespace
}  // namespace palomir::test
