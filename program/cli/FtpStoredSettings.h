// What `palomir-cli ftp` takes from the site database: the FTP firewall settings of the options
// (unless firewall flags were given) and, with --site NAME, the stored site's server, login,
// remote folder and passive option.
#pragma once

#include <string>

#include "CliCommand.h"
#include "FtpCommandOptions.h"

namespace palomir::cli {

// Fills `options` from the site database of the home's data folder. Without a site database
// nothing changes (and --site is an error). False with a message in `error` when a named site
// cannot be found or the database cannot be read.
bool ApplyStoredFtpSettings(CliContext& context, FtpCommandOptions& options, std::string& error);

}  // namespace palomir::cli
