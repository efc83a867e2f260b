#include "CliCommand.h"

namespace palomir::cli {

// Each command family defines its entry in its own file.
extern const CliCommand kFtpCommand;
extern const CliCommand kDumpCommand;

const std::vector<CliCommand>& AllCommands() {
    static const std::vector<CliCommand> commands = {
        kFtpCommand,
        kDumpCommand,
    };
    return commands;
}

}  // namespace palomir::cli
