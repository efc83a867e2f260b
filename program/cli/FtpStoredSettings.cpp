/*
 * Fills FtpCommandOptions from the site database when one exists: first the site named by --site,
 * if any, then the stored FTP firewall. ApplyStoredFtpSettings opens the database and both site
 * trees. ApplySite copies a single matching site's server, login, folder and passive flag.
 * ApplyFirewall copies the stored firewall only when no firewall flag was given, and adds the
 * machine's local networks as direct entries.
 */
#include "FtpStoredSettings.h"

#include <algorithm>

#include "app/TerminalUserPorts.h"
#include "platform/LocalAddresses.h"
#include "sitedb/DataFiles.h"
#include "sitedb/ProxySettings.h"
#include "sitedb/SiteDatabase.h"
#include "sitedb/SiteMaintenance.h"

namespace palomir::cli {

namespace {

bool ApplySite(sitedb::CSiteDatabase& database, FtpCommandOptions& options, std::string& error) {
    const auto found = sitedb::FindSites(database, options.site, true, true);
    // Exactly one match is required; zero and several matches get different messages.
    if (found.size() != 1) {
        error = found.empty() ? "no site named " + options.site + " (palomir-cli site list shows them)"
                              : options.site + " names more than one site; give its tree path";
        return false;
    }
    const sync::WebSiteRecord* site = database.LoadSite(found.front().kind, found.front().treePath);
    if (!site) {
        error = "cannot read the site " + options.site;
        return false;
    }
    options.url.host = site->host;
    // A stored port of 0 means the default FTP port, 21.
    options.url.port = site->port ? site->port : 21;
    options.url.user = site->user;
    // The stored root is trimmed of slashes at both ends, matching the relative form that
    // ParseFtpUrl gives.
    options.url.folder = site->remoteRoot;
    while (!options.url.folder.empty() && options.url.folder.front() == '/') options.url.folder.erase(0, 1);
    while (!options.url.folder.empty() && options.url.folder.back() == '/') options.url.folder.pop_back();
    // A --passive or --active on the command line wins over the site's flag.
    if (!options.passiveGiven) options.passive = (site->flags & sync::kSitePassive) != 0;
    // An anonymous site carries the anonymous-login options; a site that remembers its password
    // carries that. Otherwise the password is asked for as for a URL.
    if ((site->flags & (sync::kSiteAnonymous | sync::kSiteSavePassword)) != 0 && !site->user.empty())
        options.password = site->password;
    return true;
}

void ApplyFirewall(sitedb::CSiteDatabase& database, FtpCommandOptions& options) {
    // Any firewall flag keeps the stored firewall out entirely, even its fields that were not
    // given.
    if (options.firewallGiven) return;
    const FtpFirewallSettings stored = sitedb::FtpFirewallFromRecord(database.FtpProxy());
    if (stored.kind == FtpFirewallSettings::kNone) return;
    options.firewall = stored;
    options.firewallGiven = true;
    // Local networks are added only when no --fw-direct was given, so explicit networks replace
    // them. They are cut off at the session's bypass limit.
    if (stored.directForLocalAddresses && options.direct.empty()) {
        for (const IpAddressPair& pair : ReadLocalAddresses()) {
            if (options.direct.size() >= size_t(CFtpSession::kMaxBypassEntries)) break;
            FtpBypassEntry entry;
            std::copy(pair.address.begin(), pair.address.end(), entry.address);
            std::copy(pair.mask.begin(), pair.mask.end(), entry.mask);
            options.direct.push_back(entry);
        }
    }
}

}  // namespace

bool ApplyStoredFtpSettings(CliContext& context, FtpCommandOptions& options, std::string& error) {
    app::TerminalUserPorts ports(stdin, context.err, context.interactive);
    sitedb::CSiteDatabase database(ports, context.dataFolder);
    // A plain `ftp URL ...` never makes a site database; it only reads one that is there.
    if (!sitedb::PathExists(database.DatabasePath())) {
        // A plain URL needs nothing stored, so a missing database is not an error unless a site
        // was named.
        if (options.site.empty()) return true;
        error = "no site database yet (" + database.DatabasePath() + "); define sites with palomir-cli site add";
        return false;
    }
    // The Sync and Ftp trees are both loaded before a site is looked up; the && stops at the first
    // step that fails.
    const bool opened = database.OpenSiteDatabase() && database.LoadSiteTree(sitedb::SiteKind::Sync) &&
                        database.LoadSiteTree(sitedb::SiteKind::Ftp);
    if (!opened) {
        error = "cannot read the site database " + database.DatabasePath();
        return false;
    }
    // The site is applied before the firewall, and the firewall is applied even without --site.
    if (!options.site.empty() && !ApplySite(database, options, error)) return false;
    ApplyFirewall(database, options);
    return true;
}

}  // namespace palomir::cli
