// One sub-command of palomir-cli ("site", "sync", "dump", ...).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace palomir::cli {

// What every command gets: the resolved home folder and the terminal streams.
struct CliContext {
    std::string home;       // ends with "/"
    std::string dataFolder; // home + "Data/"
    FILE* out = stdout;
    FILE* err = stderr;
    bool interactive = false;  // stdin and stdout are terminals
};

struct CliCommand {
    const char* name;
    // Usage lines shown by --help, one per line, without the program name.
    const char* usage;
    // Runs the command with the arguments after its name; returns the exit status.
    int (*run)(CliContext& context, const std::vector<std::string>& args);
};

// All commands, in the order --help lists them.
const std::vector<CliCommand>& AllCommands();

}  // namespace palomir::cli
