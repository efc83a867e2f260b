/*
 * Gathers the command entries that each command file defines into the one list AllCommands
 * returns; a new command is declared here and placed in the list where --help should show it.
 */
#include "CliCommand.h"

namespace palomir::cli {

// Each command family defines its entry in its own file.
extern const CliCommand kFtpCommand;
extern const CliCommand kDumpCommand;
extern const CliCommand kSiteCommand;
extern const CliCommand kRefreshCommand;
extern const CliCommand kOptionsCommand;
extern const CliCommand kLogCommand;
extern const CliCommand kSyncCommand;
extern const CliCommand kCheckCommand;
extern const CliCommand kMarkCommand;

const std::vector<CliCommand>& AllCommands() {
    // Built on the first call and kept for the whole process; each entry is copied in from the
    // constant its command file defines.
    static const std::vector<CliCommand> commands = {
        kFtpCommand,
        kDumpCommand,
        kSiteCommand,
        kRefreshCommand,
        kOptionsCommand,
        kLogCommand,
        kSyncCommand,
        kCheckCommand,
        kMarkCommand,
    };
    return commands;
}

}  // namespace palomir::cli
