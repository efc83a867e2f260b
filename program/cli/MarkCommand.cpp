// palomir-cli mark SITE PATH... --synced | --unsynced: the sync marks of files and folders.
#include <cstdio>

#include "CliCommand.h"
#include "SiteSession.h"
#include "app/SyncMarks.h"
#include "sitedb/SiteMaintenance.h"

namespace palomir::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(FILE* err) {
    std::fprintf(err, "usage: palomir-cli mark SITE PATH... --synced | --unsynced\n");
    return kExitUsage;
}

int RunMark(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    // There must be a site and at least one path. Has() being equal for both flags means both or
    // neither was given, which is a usage error.
    if (!ParseArgs(args, {"synced", "unsynced"}, {}, parsed, context.err) || parsed.positional.size() < 2 ||
        parsed.Has("synced") == parsed.Has("unsynced"))
        return Usage(context.err);
    const app::SyncMark mark = parsed.Has("synced") ? app::SyncMark::Synced : app::SyncMark::Unsynced;
    SiteSession session(context);
    if (!session.Open()) return kExitFailed;
    const std::optional<std::string> treePath = FindOneSyncSite(session.Database(), parsed.positional[0], context.err);
    if (!treePath) return kExitFailed;
    int marked = 0;
    int status = 0;
    for (size_t i = 1; i < parsed.positional.size(); ++i) {
        // "/docs/a.txt/" is trimmed to "docs/a.txt", which splits into folder "docs/" and name
        // "a.txt".
        std::string path = parsed.positional[i];
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        while (!path.empty() && path.back() == '/') path.pop_back();
        // The whole site, or one entry of its folder.
        std::string folder, name;
        // An empty path, from "" or "/", leaves both folder and name empty; the empty name list
        // then marks the whole site.
        if (!path.empty()) {
            const size_t slash = path.rfind('/');
            folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
            name = slash == std::string::npos ? path : path.substr(slash + 1);
        }
        const app::MarkResult result = app::MarkSyncFiles(session.Database(), *treePath, folder,
                                                          name.empty() ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{name},
                                                          mark);
        // A failed marking stops the remaining paths at once. Marks already made by earlier paths
        // are kept.
        if (!result.done) return kExitFailed;
        marked += result.marked;
        // A path that is not in the site's database is reported, and the remaining paths are still
        // marked, but the exit status becomes a failure.
        if (!result.missing.empty()) {
            std::fprintf(context.err, "palomir-cli: %s is not a file or folder of the site's database\n",
                         parsed.positional[i].c_str());
            status = kExitFailed;
        }
    }
    // The total is printed even when some paths were missing.
    std::fprintf(context.out, "%d %s marked %s\n", marked, marked == 1 ? "file" : "files",
                 mark == app::SyncMark::Synced ? "synced (所选择的文件或目录将不被同步)"
                                               : "unsynced (所选择的文件或目录将被同步)");
    return status;
}

}  // namespace

extern const CliCommand kMarkCommand = {
    "mark",
    "mark SITE PATH... --synced|--unsynced\n"
    "                                   mark files (folders: every file below) as in step with the\n"
    "                                   server, or as due; PATH relative to the local root, \"\" or\n"
    "                                   \"/\" for the whole site",
    RunMark,
};

}  // namespace palomir::cli
