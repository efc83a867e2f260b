// palomir-cli refresh SITE: the "刷新同步站点数据库" command for one sync site.
#include <cstdio>

#include "CliCommand.h"
#include "SiteSession.h"
#include "sitedb/SiteMaintenance.h"
#include "sync/LocalScan.h"
#include "sync/SiteStatistics.h"

namespace palomir::cli {

namespace {

int RunRefresh(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    // Both option lists are empty, so any "--x" argument is unknown; exactly one positional
    // argument, the site name or tree path, is allowed, otherwise status 2.
    if (!ParseArgs(args, {}, {}, parsed, context.err) || parsed.positional.size() != 1) {
        std::fprintf(context.err, "usage: palomir-cli refresh SITE\n");
        return 2;
    }
    SiteSession session(context);
    if (!session.Open()) return 1;
    // FindOneSyncSite has already said why when it returns nothing (no such sync site, or
    // several).
    const std::optional<std::string> treePath = FindOneSyncSite(session.Database(), parsed.positional[0], context.err);
    if (!treePath) return 1;
    sync::WebSiteRecord* site = nullptr;
    uint32_t checked = 0;
    // RefreshSite scans in Refresh mode, logging through the session, and on success sets `site`
    // and `checked`, which the lines below print.
    if (!sitedb::RefreshSite(session.Database(), &session.Log(), *treePath, sync::ScanMode::Refresh,
                             nullptr, &site, &checked))
        return 1;
    std::fprintf(context.out, "%s\n", sync::CheckedText(checked).c_str());
    for (const auto& [label, value] : sync::RefreshSummaryLines(*site))
        std::fprintf(context.out, "%s: %s\n", label.c_str(), value.c_str());
    return 0;
}

}  // namespace

extern const CliCommand kRefreshCommand = {
    "refresh",
    "refresh SITE                       scan a sync site's local folder into its database and\n"
    "                                   show what changed",
    RunRefresh,
};

}  // namespace palomir::cli
