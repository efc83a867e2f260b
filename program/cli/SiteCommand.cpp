// palomir-cli site add | list | show | delete | rename | edit: the site sheet and the site trees from a terminal.
#include <cstdio>
#include <filesystem>

#include "CliCommand.h"
#include "Secret.h"
#include "SiteSession.h"
#include "sitedb/SiteMaintenance.h"
#include "sync/SiteStatistics.h"

namespace palomir::cli {

namespace {

using sitedb::SiteKind;

// AddSite and EditSite read a site password from this environment variable, and the refusal
// message tells the user to set it.
constexpr const char* kPasswordVariable = "PALOMIR_SITE_PASSWORD";

// Prints every form of the site command to `err` and returns 2, the usage status.
int Usage(FILE* err) {
    std::fprintf(err,
                 "usage: palomir-cli site add [--ftp] --name NAME --host HOST [--port N] [--user USER | --anonymous]\n"
                 "                            [--passive] [--no-save-password] [--local-root DIR]\n"
                 "                            [--remote-root DIR] [--category PATH] [--comment TEXT]\n"
                 "       palomir-cli site list\n"
                 "       palomir-cli site show [--sync | --ftp] NAME\n"
                 "       palomir-cli site delete [--sync | --ftp] NAME\n"
                 "       palomir-cli site rename [--sync | --ftp] OLD NEW\n"
                 "       palomir-cli site edit [--sync | --ftp] NAME [--name NEW] [--host HOST] [--port N]\n"
                 "                            [--user USER | --anonymous] [--passive | --no-passive]\n"
                 "                            [--save-password | --no-save-password] [--change-password]\n"
                 "                            [--local-root DIR] [--remote-root DIR] [--category PATH]\n"
                 "                            [--comment TEXT]\n");
    return 2;
}

// The one site NAME means; prints why when there is none or more than one.
bool ResolveSite(SiteSession& session, const ParsedArgs& parsed, FILE* err, sitedb::SiteLocation& location) {
    // Without --sync or --ftp both trees are searched; --sync alone leaves out FTP sites and --ftp
    // alone leaves out sync sites. No match goes through the ports as a warning; several are
    // listed on `err` as storage name and tree path so the user can pick one.
    if (parsed.positional.size() != 1) return false;
    const bool onlySync = parsed.Has("sync"), onlyFtp = parsed.Has("ftp");
    const auto found = sitedb::FindSites(session.Database(), parsed.positional[0], !onlyFtp, !onlySync);
    if (found.empty()) {
        session.Ports().MessageBox("请选择一个站点", app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    if (found.size() > 1) {
        std::fprintf(err, "palomir-cli: %s names more than one site; give --sync or --ftp, or the tree path:\n",
                     parsed.positional[0].c_str());
        for (const auto& site : found)
            std::fprintf(err, "  %s\\%s\n", sitedb::SiteStorageName(site.kind), site.treePath.c_str());
        return false;
    }
    // `location` is written only on success.
    location = found.front();
    return true;
}

// Refuses a password given on the command line (other users can read it there).
bool RefusePasswordArgument(const std::vector<std::string>& args, FILE* err) {
    for (const std::string& arg : args) {
        // Matches "--password" and "--password=..." anywhere in the raw arguments, before
        // ParseArgs sees them; rfind at position 0 is a prefix test.
        if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            std::fprintf(err,
                         "palomir-cli: a password is never taken from the command line (other users can read it);\n"
                         "  set %s or answer the prompt\n", kPasswordVariable);
            return true;
        }
    }
    return false;
}

// The site sheet's fields from the options given, as the user would fill them in.
void FillSheet(const ParsedArgs& parsed, sitedb::SiteSheet& sheet) {
    // Only options actually given overwrite the sheet, so the fields left out keep the defaults or
    // the stored site's values.
    if (const auto* v = parsed.Value("name")) sheet.name = *v;
    if (const auto* v = parsed.Value("host")) sheet.host = *v;
    if (const auto* v = parsed.Value("port")) sheet.port = *v;
    if (const auto* v = parsed.Value("user")) {
        // UserFieldLeft is called on the sheet right after the user is set, before anonymous and
        // the later fields are applied.
        sheet.user = *v;
        sitedb::UserFieldLeft(sheet);
    }
    if (parsed.Has("anonymous")) sheet.anonymous = true;
    // For each paired flag the negative one is applied last, so giving both --passive and
    // --no-passive leaves passive off.
    if (parsed.Has("passive")) sheet.passive = true;
    if (parsed.Has("no-passive")) sheet.passive = false;
    if (parsed.Has("save-password")) sheet.savePassword = true;
    if (parsed.Has("no-save-password")) sheet.savePassword = false;
    if (const auto* v = parsed.Value("remote-root")) sheet.remoteRoot = *v;
    if (const auto* v = parsed.Value("category")) sheet.category = *v;
    if (const auto* v = parsed.Value("comment")) sheet.comment = *v;
    if (const auto* v = parsed.Value("local-root")) {
        // A local root is a full path; one given relative to the working folder is made full.
        std::error_code ec;
        const auto full = v->empty() ? std::filesystem::path() : std::filesystem::absolute(*v, ec).lexically_normal();
        sheet.localRoot = ec ? *v : full.string();
    }
}

// The valued options that both AddSite and EditSite accept; FillSheet reads each of them.
const std::vector<std::string> kSheetValues = {"name", "host", "port", "user", "local-root", "remote-root", "category",
                                               "comment"};

int AddSite(CliContext& context, const std::vector<std::string>& args) {
    // Checked on the raw arguments first, so a password flag exits 2 with its own message instead
    // of ParseArgs's unknown-option one.
    if (RefusePasswordArgument(args, context.err)) return 2;
    ParsedArgs parsed;
    // AddSite takes no positional argument; the name comes from --name.
    if (!ParseArgs(args, {"ftp", "sync", "anonymous", "passive", "no-save-password"}, kSheetValues, parsed,
                   context.err) ||
        !parsed.positional.empty())
        return Usage(context.err);
    SiteSession session(context);
    if (!session.Open()) return 1;
    // Sync is the default kind, so --sync is accepted but changes nothing.
    const SiteKind kind = parsed.Has("ftp") ? SiteKind::Ftp : SiteKind::Sync;
    // The sheet starts from the kind's defaults under the database's options, and FillSheet then
    // overlays the flags.
    sitedb::SiteSheet sheet = sitedb::NewSiteSheet(kind, session.Database().Options());
    FillSheet(parsed, sheet);
    // A password is read only when it would be stored: not anonymous, saving on, and a user given.
    // Getting none is not an error; the sheet's password stays as NewSiteSheet made it.
    if (!sheet.anonymous && sheet.savePassword && !sheet.user.empty()) {
        const auto password = ReadSecret("密码: ", kPasswordVariable);
        if (password) sheet.password = *password;
    }
    std::string treePath;
    if (!sitedb::DefineNewSite(session.Database(), &session.Log(), sheet, kind, &treePath)) return 1;
    // Prints where the site went as storage name, backslash and tree path, the same form that
    // ResolveSite lists.
    std::fprintf(context.out, "%s\\%s\n", sitedb::SiteStorageName(kind), treePath.c_str());
    return 0;
}

void PrintTree(FILE* out, const char* title, const sitedb::CSiteTree& tree, bool sync) {
    std::fprintf(out, "%s\n", title);
    // Each level indents two more spaces, and the top level is indented by two: depth 0 gives 2
    // spaces, depth 1 gives 4. Folders end in a backslash.
    tree.Walk([&](const sitedb::CSiteTree::Item& item, const std::string&, int depth) {
        const std::string indent(size_t(2 * (depth + 1)), ' ');
        if (!item.isSite) {
            std::fprintf(out, "%s%s\\\n", indent.c_str(), item.name.c_str());
        } else if (sync && !item.databaseExists) {
            std::fprintf(out, "%s%s (无同步数据库)\n", indent.c_str(), item.name.c_str());
        } else {
            std::fprintf(out, "%s%s\n", indent.c_str(), item.name.c_str());
        }
    });
}

int ListSites(CliContext& context, const std::vector<std::string>& args) {
    if (!args.empty()) return Usage(context.err);
    SiteSession session(context);
    if (!session.Open()) return 1;
    // Both trees were loaded by Open, which must succeed before this call.
    PrintTree(context.out, "同步站点 (WebSite)", session.Database().Tree(SiteKind::Sync), true);
    PrintTree(context.out, "FTP 站点 (FtpSite)", session.Database().Tree(SiteKind::Ftp), false);
    return 0;
}

// Parses "[--sync | --ftp] NAME", opens the site database and finds the site: 0 when found,
// else the exit status.
int FindNamedSite(CliContext& context, const std::vector<std::string>& args, SiteSession& session,
                  sitedb::SiteLocation& location) {
    ParsedArgs parsed;
    // A second NAME is a usage error (2); an Open or ResolveSite failure gives 1, after the reason
    // has been shown.
    if (!ParseArgs(args, {"sync", "ftp"}, {}, parsed, context.err) || parsed.positional.size() != 1)
        return Usage(context.err);
    if (!session.Open() || !ResolveSite(session, parsed, context.err, location)) return 1;
    return 0;
}

int ShowSite(CliContext& context, const std::vector<std::string>& args) {
    SiteSession session(context);
    sitedb::SiteLocation location;
    if (const int status = FindNamedSite(context, args, session, location)) return status;
    // ResolveSite found the location in the tree, yet loading the record can still fail; that gets
    // the same warning as an unknown name.
    const sync::WebSiteRecord* site = session.Database().LoadSite(location.kind, location.treePath);
    if (!site) {
        session.Ports().MessageBox("请选择一个站点", app::MB_OK | app::MB_ICONWARNING);
        return 1;
    }
    FILE* out = context.out;
    std::fprintf(out, "站点属性\n");
    for (const auto& [label, value] : sync::SitePropertiesLines(*site))
        std::fprintf(out, "  %s: %s\n", label.c_str(), value.c_str());
    // The anonymous, save-password and passive settings are bits of `flags`, shown as 是 or 否.
    const bool anonymous = (site->flags & sync::kSiteAnonymous) != 0;
    // The category is the folder part of the tree path, the first half of SplitSitePath.
    const std::pair<const char*, std::string> definition[] = {
        {"类型", site->IsSyncSite() ? "同步站点" : "FTP 站点"},
        {"分类", sitedb::SplitSitePath(location.treePath).first},
        {"主机", site->host},
        {"端口", std::to_string(site->port)},
        {"用户", site->user},
        {"匿名连接", anonymous ? "是" : "否"},
        {"保存密码", (site->flags & sync::kSiteSavePassword) ? "是" : "否"},
        {"PASV模式", (site->flags & sync::kSitePassive) ? "是" : "否"},
        {"本地根目录", site->localRoot},
        {"远程根目录", site->remoteRoot},
        {"注释", site->comment},
    };
    std::fprintf(out, "普通\n");
    for (const auto& [label, value] : definition) std::fprintf(out, "  %s: %s\n", label, value.c_str());
    // Only sync sites have a refresh summary of their database.
    if (site->IsSyncSite()) {
        std::fprintf(out, "同步\n");
        for (const auto& [label, value] : sync::RefreshSummaryLines(*site))
            std::fprintf(out, "  %s: %s\n", label.c_str(), value.c_str());
    }
    return 0;
}

int DeleteSite(CliContext& context, const std::vector<std::string>& args) {
    SiteSession session(context);
    sitedb::SiteLocation location;
    if (const int status = FindNamedSite(context, args, session, location)) return status;
    // Status 1 when DeleteSite returns false; nothing is printed on success.
    return sitedb::DeleteSite(session.Database(), location.kind, location.treePath) ? 0 : 1;
}

int RenameSite(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    if (!ParseArgs(args, {"sync", "ftp"}, {}, parsed, context.err) || parsed.positional.size() != 2)
        return Usage(context.err);
    // NEW is taken off the positionals so that ResolveSite, which needs exactly one, sees only
    // OLD.
    const std::string newName = parsed.positional[1];
    parsed.positional.pop_back();
    SiteSession session(context);
    sitedb::SiteLocation location;
    if (!session.Open() || !ResolveSite(session, parsed, context.err, location)) return 1;
    std::string treePath;
    if (!sitedb::RenameSite(session.Database(), location.kind, location.treePath, newName, &treePath)) {
        // After a failed rename the site is reloaded to single out one cause: an empty new name,
        // or the name it already has, gets an explanatory line; any other failure exits 1 with
        // nothing added here.
        const sync::WebSiteRecord* site = session.Database().LoadSite(location.kind, location.treePath);
        if (site && (newName.empty() || site->name == newName))
            std::fprintf(context.err, "palomir-cli: %s is already the site's name\n", newName.c_str());
        return 1;
    }
    std::fprintf(context.out, "%s\\%s\n", sitedb::SiteStorageName(location.kind), treePath.c_str());
    return 0;
}

int EditSite(CliContext& context, const std::vector<std::string>& args) {
    // As in AddSite, a password flag is refused before parsing.
    if (RefusePasswordArgument(args, context.err)) return 2;
    ParsedArgs parsed;
    // Edit accepts both halves of each paired flag, plus --change-password.
    if (!ParseArgs(args,
                   {"ftp", "sync", "anonymous", "passive", "no-passive", "save-password", "no-save-password",
                    "change-password"},
                   kSheetValues, parsed, context.err) ||
        parsed.positional.size() != 1)
        return Usage(context.err);
    SiteSession session(context);
    sitedb::SiteLocation location;
    if (!session.Open() || !ResolveSite(session, parsed, context.err, location)) return 1;
    sitedb::CSiteDatabase& database = session.Database();
    const sync::WebSiteRecord* site = database.LoadSite(location.kind, location.treePath);
    if (!site) {
        session.Ports().MessageBox("请选择一个站点", app::MB_OK | app::MB_ICONWARNING);
        return 1;
    }
    // The sheet starts from the stored site and its category, so FillSheet changes only what was
    // given.
    sitedb::SiteSheet sheet =
        sitedb::SheetOfSite(*site, sitedb::SplitSitePath(location.treePath).first, database.Options());
    FillSheet(parsed, sheet);
    // The password box keeps its placeholder (the stored password) unless a new one is given.
    if (parsed.Has("change-password") && !sheet.anonymous) {
        const auto password = ReadSecret("密码: ", kPasswordVariable);
        // Unlike AddSite, asking for a new password and getting none stops the edit with status 1.
        if (!password) return 1;
        sheet.password = *password;
    }
    std::string treePath;
    // The new tree path is printed, since --name or --category can move the site.
    if (!sitedb::EditSite(database, &session.Log(), location.kind, location.treePath, sheet, &treePath)) return 1;
    std::fprintf(context.out, "%s\\%s\n", sitedb::SiteStorageName(location.kind), treePath.c_str());
    return 0;
}

int RunSite(CliContext& context, const std::vector<std::string>& args) {
    // Each verb gets only the arguments after it; an empty list or an unknown verb prints the
    // usage.
    if (args.empty()) return Usage(context.err);
    const std::string& verb = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "add") return AddSite(context, rest);
    if (verb == "list") return ListSites(context, rest);
    if (verb == "show") return ShowSite(context, rest);
    if (verb == "delete") return DeleteSite(context, rest);
    if (verb == "rename") return RenameSite(context, rest);
    if (verb == "edit") return EditSite(context, rest);
    return Usage(context.err);
}

}  // namespace

// Registers the site command with its name, its help lines and RunSite as its runner.
extern const CliCommand kSiteCommand = {
    "site",
    "site add [--ftp] --name NAME --host HOST [--port N] [--user USER | --anonymous] [--passive]\n"
    "         [--no-save-password] [--local-root DIR] [--remote-root DIR] [--category PATH]\n"
    "         [--comment TEXT]          define a sync site (or a plain FTP site with --ftp);\n"
    "                                   the password comes from $PALOMIR_SITE_PASSWORD or a prompt\n"
    "site list                          the sync-site and FTP-site trees\n"
    "site show [--sync|--ftp] NAME      a site's properties (NAME or its tree path)\n"
    "site delete [--sync|--ftp] NAME    delete a site (and a sync site's database)\n"
    "site rename [--sync|--ftp] OLD NEW rename a site (and a sync site's database)\n"
    "site edit [--sync|--ftp] NAME [--name NEW] [--host HOST] [--port N] [--user USER | --anonymous]\n"
    "         [--passive | --no-passive] [--save-password | --no-save-password] [--change-password]\n"
    "         [--local-root DIR] [--remote-root DIR] [--category PATH] [--comment TEXT]\n"
    "                                   change a site's definition; a new local root refreshes\n"
    "                                   the sync database; --change-password asks for the password\n"
    "                                   (or takes $PALOMIR_SITE_PASSWORD)",
    RunSite,
};

}  // namespace palomir::cli
