// palomir-cli: the headless front end of Palomir.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "Version.h"
#include "platform/ConfigHome.h"
#include "platform/DataHome.h"
#include "tavrin/DesKeySetting.h"

using palomir::cli::AllCommands;
using palomir::cli::CliContext;

namespace {

// Prints the fixed option text, then each command's usage. A usage may hold several lines
// separated by line feeds, and each line is printed indented by two spaces.
void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: palomir-cli [--home DIR] COMMAND [ARGS...]\n"
                 "       palomir-cli --help | --version\n"
                 "\n"
                 "Keeps web sites on FTP servers in step with local folders.\n"
                 "\n"
                 "Options:\n"
                 "  --home DIR   the program's home folder (data files in DIR/Data/); default:\n"
                 "               $PALOMIR_HOME, else Data/ beside the program, else\n"
                 "               $XDG_DATA_HOME/palomir (~/.local/share/palomir)\n"
                 "  --help       show this text\n"
                 "  --version    show the version\n");
    if (AllCommands().empty()) return;
    std::fprintf(out, "\nCommands:\n");
    for (const auto& command : AllCommands()) {
        const char* usage = command.usage;
        while (*usage) {
            const char* end = std::strchr(usage, '\n');
            // A line runs to the next line feed, or to the end of the text. Stepping past the feed
            // means a usage ending in a line feed prints no extra empty line.
            const size_t len = end ? size_t(end - usage) : std::strlen(usage);
            std::fprintf(out, "  %.*s\n", int(len), usage);
            usage += len + (end ? 1 : 0);
        }
    }
}

}  // namespace

// Options are read only up to the first argument that does not start with a dash. That argument
// names the command, and every later argument goes to the command unread, so in "CMD --home X" the
// --home belongs to CMD. Usage errors return 2; otherwise the command's result is returned.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string home;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("palomir-cli %s\n", palomir::PalomirVersion());
            return 0;
        }
        if (arg == "--home") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "palomir-cli: --home needs a folder\n");
                return 2;
            }
            home = args[++i];
            continue;
        }
        // substr(7) skips the seven characters of "--home=". A later --home replaces an earlier
        // one.
        if (arg.rfind("--home=", 0) == 0) {
            home = arg.substr(7);
            continue;
        }
        // A lone "-" is rejected as an unknown option. An empty argument is not, and becomes the
        // command name.
        if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "palomir-cli: unknown option %s\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
        break;
    }
    if (i >= args.size()) {
        PrintUsage(stderr);
        return 2;
    }
    // The key that hides stored passwords: a refused setting is reported, the built-in key stays.
    const auto desKey = tavrin::LoadDesKeySetting(palomir::ProfileFilePath());
    if (!desKey.ok) std::fprintf(stderr, "palomir-cli: %s\n", desKey.error.c_str());
    const std::string name = args[i];
    for (const auto& command : AllCommands()) {
        if (name != command.name) continue;
        CliContext context;
        context.home = palomir::ResolveHomeFolder(home);
        context.dataFolder = palomir::DataFolderOf(context.home);
        // Interactive only when both standard input and standard output are terminals; piping
        // either one turns it off.
        context.interactive = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
        // Here i is below args.size(), so the range is valid, and it is empty when nothing follows
        // the command name.
        const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
        return command.run(context, rest);
    }
    std::fprintf(stderr, "palomir-cli: unknown command %s\n", name.c_str());
    PrintUsage(stderr);
    return 2;
}
