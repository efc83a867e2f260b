/*
 * Provides the state that the site, refresh and options commands share, and their argument
 * parsing. SiteSession builds its terminal ports first, then the log sink and the database, both
 * handed those ports. Open must succeed before the trees are used. ParseArgs fills ParsedArgs in
 * command-line order; Has and Value search that list.
 */
#include "SiteSession.h"

#include <algorithm>
#include <cstdio>

#include "sitedb/DataFiles.h"
#include "sitedb/SiteMaintenance.h"

namespace palomir::cli {

void PrintingLogSink::AddLog(int code, const std::string& text) {
    // Printed as code then text, so code 2 with text "x" prints "2 x", before the activity log
    // gets the entry.
    std::fprintf(out_, "%d %s\n", code, text.c_str());
    activityLog_.AddLog(text, code, true);
}

// Members are built in declaration order, ports first, so the log sink and the database receive
// ports that already exist.
SiteSession::SiteSession(CliContext& context)
    : ports_(stdin, context.err, context.interactive), log_(context.out, ports_, sitedb::ActivityLogPath(context.dataFolder)), database_(ports_, context.dataFolder) {}

bool SiteSession::Open() {
    if (!database_.OpenSiteDatabase()) return false;
    // The FTP tree is not loaded when the sync tree fails, and either failure gives the same
    // message; a failed OpenSiteDatabase returns without a message here.
    const bool trees = database_.LoadSiteTree(sitedb::SiteKind::Sync) && database_.LoadSiteTree(sitedb::SiteKind::Ftp);
    if (!trees) ports_.MessageBox("无法打开文件: \r\n" + database_.DatabasePath(), app::MB_OK | app::MB_ICONERROR);
    return trees;
}

std::optional<std::string> FindOneSyncSite(sitedb::CSiteDatabase& database, const std::string& nameOrPath, FILE* err) {
    const auto found = sitedb::FindSites(database, nameOrPath, true, false);
    if (found.size() == 1) return found.front().treePath;
    if (found.size() > 1) {
        std::fprintf(err, "palomir-cli: %s names more than one site; give its tree path\n", nameOrPath.c_str());
    } else {
        database.Ports().MessageBox("请选择一个站点", app::MB_OK | app::MB_ICONWARNING);
    }
    return std::nullopt;
}

bool ParsedArgs::Has(const std::string& key) const {
    return std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.first == key; });
}

const std::string* ParsedArgs::Value(const std::string& key) const {
    const std::string* value = nullptr;
    for (const auto& option : options) {
        // The loop does not stop at a match, so the last one wins: "--name a --name b" gives "b".
        if (option.first == key) value = &option.second;
    }
    return value;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& switches,
               const std::vector<std::string>& valued, ParsedArgs& parsed, FILE* err) {
    auto known = [](const std::vector<std::string>& list, const std::string& key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Fewer than three characters or no leading "--" makes an argument positional, so "--",
        // "-x" and "-" are plain arguments.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        std::string key = arg.substr(2);
        std::string value;
        // Only the first '=' splits: "--comment=a=b" gives key "comment" and value "a=b".
        const size_t equals = key.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = key.substr(equals + 1);
            key.resize(equals);
        }
        // A switch written with "=value" is not taken as a switch; unless it is also a valued
        // option it is reported unknown, as "--yes=1" is.
        if (known(switches, key) && !inlineValue) {
            parsed.options.emplace_back(key, "");
        } else if (known(valued, key)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    std::fprintf(err, "palomir-cli: --%s needs a value\n", key.c_str());
                    return false;
                }
                // The next argument is consumed even when it starts with "--": "--name --host"
                // sets name to "--host".
                value = args[++i];
            }
            parsed.options.emplace_back(key, value);
        } else {
            std::fprintf(err, "palomir-cli: unknown option --%s\n", key.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace palomir::cli
