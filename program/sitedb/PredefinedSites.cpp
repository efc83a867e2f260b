/*
 * Holds the fixed table of public FTP sites that a new site database is seeded with and hands it
 * out by reference. Each row gives a tree folder path, a site name, a host, a remote folder and a
 * description. The folder constants keep every row of a group on exactly the same path text.
 * SeedPredefinedSites in the site database walks the rows in order and skips each row whose name
 * is empty, so the two leading folder-only rows, the two trailing empty rows and the two
 * named-less Linux rows create no site.
 */
#include "sitedb/PredefinedSites.h"

namespace palomir::sitedb {

namespace {

// Levels are joined with a backslash, the separator the site storage paths use. WriteSite puts the
// site kind's storage name in front, so each path lies below that storage. The exact text of each
// constant becomes the folder name in a new database.
constexpr const char* kGames = "Predefined Sites\\Games";
constexpr const char* kCrypto = "Predefined Sites\\Software\\Cryptology";
constexpr const char* kProgrammers = "Predefined Sites\\Software\\Programmers";
constexpr const char* kLinux = "Predefined Sites\\Software\\Linux";
constexpr const char* kOther = "Predefined Sites\\Software\\Other";
constexpr const char* kCompany = "Predefined Sites\\Software\\Company";
constexpr const char* kOrganization = "Predefined Sites\\Software\\Organizaion";
constexpr const char* kTools = "Predefined Sites\\Software\\Tools";

// The row count is part of the array type: too many initializers fail to compile, while too few
// would leave trailing rows with null pointers, which the seeding loop dereferences through the
// name. The rows add up as 2 folder-only rows, 37 group rows and 2 empty rows, making 41.
constexpr std::array<PredefinedSiteRow, kPredefinedRowCount> kTable = {{
    {"My Web", "", "", "", ""},
    {"My Favorites", "", "", "", ""},

    {kGames, "id Software", "ftp.idsoftware.com", "/idstuff", "Quake and Doom patches and tools"},
    {kGames, "3D Realms", "ftp.3drealms.com", "", "Shareware episodes and patches"},
    {kGames, "Blizzard", "ftp.blizzard.com", "/pub", "Game patches"},

    {kCrypto, "GnuPG", "ftp.gnupg.org", "/gcrypt", "GNU Privacy Guard and libgcrypt"},
    {kCrypto, "OpenSSL", "ftp.openssl.org", "/source", "OpenSSL toolkit sources"},
    {kCrypto, "OpenSSH", "ftp.openbsd.org", "/pub/OpenBSD/OpenSSH", "OpenSSH releases"},

    {kProgrammers, "GNU Project", "ftp.gnu.org", "/gnu", "GNU software"},
    {kProgrammers, "X.Org", "ftp.x.org", "/pub", "The X Window System"},
    {kProgrammers, "CPAN", "ftp.perl.org", "/pub/CPAN", "Comprehensive Perl Archive Network"},
    {kProgrammers, "Python", "ftp.python.org", "/pub/python", "Python releases"},
    {kProgrammers, "PostgreSQL", "ftp.postgresql.org", "/pub", "PostgreSQL database"},
    {kProgrammers, "Mozilla", "ftp.mozilla.org", "/pub", "Mozilla releases"},
    {kProgrammers, "ISC", "ftp.isc.org", "/isc", "BIND and DHCP"},
    {kProgrammers, "Apache", "ftp.apache.org", "/apache/dist", ""},

    {kLinux, "Linux Kernel", "ftp.kernel.org", "/pub/linux/kernel", "The Linux kernel archives"},
    {kLinux, "Debian", "ftp.debian.org", "/debian", "Debian GNU/Linux"},
    {kLinux, "Red Hat", "ftp.redhat.com", "/pub/redhat", "Red Hat Linux"},
    {kLinux, "SUSE", "ftp.suse.com", "/pub", "SUSE Linux"},
    {kLinux, "Slackware", "ftp.slackware.com", "/pub/slackware", "Slackware Linux"},
    {kLinux, "Ubuntu", "ftp.ubuntu.com", "/ubuntu", "Ubuntu archive"},
    {kLinux, "Fedora", "dl.fedoraproject.org", "/pub", "Fedora Project"},
    {kLinux, "Arch Linux", "ftp.archlinux.org", "", "Arch Linux packages"},
    {kLinux, "ibiblio Linux", "ftp.ibiblio.org", "/pub/linux", "The former Sunsite Linux archive"},
    {kLinux, "FUNET Linux", "ftp.funet.fi", "/pub/Linux", "Finnish University Network"},
    {kLinux, "", "tsx-11.mit.edu", "/pub/linux", "MIT Linux archive"},
    {kLinux, "", "ftp.tux.org", "/pub", "tux.org archive"},

    {kOther, "SUNET", "ftp.sunet.se", "/pub", "Swedish University Network archive"},
    {kOther, "GWDG", "ftp.gwdg.de", "/pub", ""},

    {kCompany, "Microsoft", "ftp.microsoft.com", "", "Microsoft downloads"},
    {kCompany, "Adobe", "ftp.adobe.com", "/pub", "Adobe downloads"},
    {kCompany, "Novell", "ftp.novell.com", "/pub", "Novell downloads"},

    {kOrganization, "IETF", "ftp.ietf.org", "/rfc", "IETF documents"},
    {kOrganization, "RFC Editor", "ftp.rfc-editor.org", "/in-notes", "Requests for Comments"},
    {kOrganization, "RIPE NCC", "ftp.ripe.net", "/pub", "RIPE Network Coordination Centre"},
    {kOrganization, "ARIN", "ftp.arin.net", "/pub", "American Registry for Internet Numbers"},
    {kOrganization, "Uni Stuttgart", "ftp.uni-stuttgart.de", "/pub", "University of Stuttgart"},

    {kTools, "Info-ZIP", "ftp.info-zip.org", "/pub/infozip", "Zip and UnZip"},

    {"", "", "", "", ""},
    {"", "", "", "", ""},
}};

}  // namespace

// The table is a namespace-scope constant that lives for the whole program, so callers may keep
// the reference or pointers into its rows.
const std::array<PredefinedSiteRow, kPredefinedRowCount>& PredefinedSiteTable() {
    return kTable;
}

}  // namespace palomir::sitedb
