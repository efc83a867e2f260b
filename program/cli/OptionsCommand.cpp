// palomir-cli options show [KEY] | set KEY [VALUE]: the options sheet from a terminal.
#include <cstdio>

#include "CliCommand.h"
#include "Secret.h"
#include "SiteSession.h"
#include "sitedb/OptionKeys.h"

namespace palomir::cli {

namespace {

constexpr const char* kValueVariable = "PALOMIR_OPTION_VALUE";

// Every malformed command line ends here: the three forms go to `err` and the caller returns 2.
int Usage(FILE* err) {
    std::fprintf(err,
                 "usage: palomir-cli options show [KEY]\n"
                 "       palomir-cli options set KEY VALUE\n"
                 "       palomir-cli options set PASSWORD-KEY   (the value from $%s or a prompt)\n",
                 kValueVariable);
    return 2;
}

int Show(CliContext& context, SiteSession& session, const std::vector<std::string>& keys) {
    // `keys` is what follows "show": none lists every option in AllOptionKeys order, one prints
    // only that option's line, and more than one is a usage error.
    if (keys.size() > 1) return Usage(context.err);
    for (const sitedb::OptionKey& key : sitedb::AllOptionKeys()) {
        if (!keys.empty() && keys[0] != key.key) continue;
        // A key without a stored value prints an empty value column; the key and value columns are
        // padded to 22 and 24 characters, and the label follows '#'.
        const auto value = sitedb::OptionValueText(session.Database(), key.key);
        std::fprintf(context.out, "%-22s %-24s # %s\n", key.key.c_str(), value ? value->c_str() : "",
                     key.label.c_str());
        if (!keys.empty()) return 0;
    }
    // Reached with a key only when no option matched it, because a match returns inside the loop.
    if (!keys.empty()) {
        std::fprintf(context.err, "palomir-cli: unknown option %s\n", keys[0].c_str());
        return 2;
    }
    return 0;
}

int Set(CliContext& context, SiteSession& session, const std::vector<std::string>& args) {
    // `args` is KEY alone for password kinds and KEY VALUE for all others; the kind, found below,
    // decides which count is right.
    if (args.empty() || args.size() > 2) return Usage(context.err);
    const sitedb::OptionKey* key = sitedb::FindOptionKey(args[0]);
    if (!key) {
        std::fprintf(context.err, "palomir-cli: unknown option %s\n", args[0].c_str());
        return 2;
    }
    std::string value;
    if (key->secret) {
        // A password typed as an argument is refused with status 2 rather than used.
        if (args.size() == 2) {
            std::fprintf(context.err,
                         "palomir-cli: a password is never taken from the command line (other users can read it);\n"
                         "  set %s or answer the prompt\n", kValueVariable);
            return 2;
        }
        const auto secret = ReadSecret(key->label + ": ", kValueVariable);
        if (!secret) {
            std::fprintf(context.err, "palomir-cli: no value for %s\n", key->key.c_str());
            return 1;
        }
        value = *secret;
    } else {
        if (args.size() != 2) return Usage(context.err);
        value = args[1];
    }
    // An empty return means the value was taken; otherwise the refusal goes through the ports as a
    // warning headed by the option's label, and nothing is saved.
    if (std::string refused = sitedb::SetOptionValue(session.Database(), key->key, value); !refused.empty()) {
        session.Ports().MessageBox(key->label + "\r\n" + refused, app::MB_OK | app::MB_ICONWARNING);
        return 1;
    }
    // The new value reaches the settings file only here; a failure names the database path and
    // exits 1.
    if (!session.Database().SaveSettings()) {
        session.Ports().MessageBox("无法打开文件: \r\n" + session.Database().DatabasePath(),
                                   app::MB_OK | app::MB_ICONERROR);
        return 1;
    }
    return 0;
}

int RunOptions(CliContext& context, const std::vector<std::string>& args) {
    if (args.empty()) return Usage(context.err);
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // The verb is checked before the session is built, so a usage error never opens the database;
    // only the database is opened here, and the site trees are not loaded.
    if (args[0] != "show" && args[0] != "set") return Usage(context.err);
    SiteSession session(context);
    if (!session.Database().OpenSiteDatabase()) return 1;
    return args[0] == "show" ? Show(context, session, rest) : Set(context, session, rest);
}

}  // namespace

extern const CliCommand kOptionsCommand = {
    "options",
    "options show [KEY]                 the options (all, or one)\n"
    "options set KEY VALUE              change one option (passwords: from $PALOMIR_OPTION_VALUE\n"
    "                                   or a prompt, never from the command line)",
    RunOptions,
};

}  // namespace palomir::cli
