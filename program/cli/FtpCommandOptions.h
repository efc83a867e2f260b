// The arguments of `palomir-cli ftp`: the server URL, the operation and the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpSession.h"

namespace palomir::cli {

// ftp://[user@]host[:port][/path], with %XX escapes decoded in the user and the path.
struct FtpUrl {
    std::string user;    // empty: anonymous
    std::string host;
    int port = 21;
    std::string folder;  // relative to the login folder, without leading "/"
};

struct FtpCommandOptions {
    FtpUrl url;
    std::string operation;            // ls, get, put, rm, rmdir, mkdir, mv, chmod
    std::vector<std::string> operands;
    bool passive = true;
    bool passiveGiven = false;        // --passive or --active given (else a stored site decides)
    bool verbose = false;
    bool text = false;                // --ascii
    bool resume = false;
    bool recursive = false;           // rmdir -r
    bool raw = false;                 // ls --raw
    bool usePasvReplyAddress = false;
    uint32_t timeoutMs = 30000;
    uint32_t retries = 3;
    std::string site;                 // --site NAME: the server, login and folder of a stored site
    std::optional<std::string> password;  // the stored site's password, when it keeps one
    bool firewallGiven = false;
    FtpFirewallSettings firewall;
    std::vector<FtpBypassEntry> direct;  // --fw-direct networks
};

// Parses the arguments after "ftp": [OPTIONS] URL OPERATION [ARGS], or with --site NAME
// [OPTIONS] OPERATION [ARGS]. On failure returns false with a message for the user.
bool ParseFtpCommandArgs(const std::vector<std::string>& args, FtpCommandOptions& options, std::string& error);

// Parses an FTP URL. A password inside it is refused: command lines are visible to every user of
// the machine.
bool ParseFtpUrl(const std::string& text, FtpUrl& url, std::string& error);

}  // namespace palomir::cli
