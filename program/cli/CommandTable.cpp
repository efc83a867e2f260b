#include "CliCommand.h"

namespace palomir::cli {

// Each command family defines its entry in its own file.

const std::vector<CliCommand>& AllCommands() {
    static const std::vector<CliCommand> commands = {
    };
    return commands;
}

}  // namespace palomir::cli
