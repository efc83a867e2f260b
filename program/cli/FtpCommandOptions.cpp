#include "FtpCommandOptions.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace palomir::cli {

namespace {

// Value of one hex digit in either case, or -1 so callers can reject the character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' must be followed by two hex digits inside the text, so "%4" or "%zz" makes the
        // whole decode fail rather than pass through.
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
        // For example, "%41" adds 4*16+1 = 65, and the index then skips both digits.
        out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    // Only plain digits are taken, so signs, spaces and an empty text fail. The ten-digit cap
    // bounds the text before strtoul reads it.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= max;
}

// A.B.C.D/M.M.M.M or A.B.C.D/BITS.
bool ParseNetwork(const std::string& text, FtpBypassEntry& entry) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    in_addr address{}, mask{};
    if (::inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1) return false;
    const std::string maskText = text.substr(slash + 1);
    unsigned long bits = 0;
    if (ParseNumber(maskText, 32, bits)) {
        // /24 gives ~0 << 8 = 0xFFFFFF00, stored in network byte order. Zero bits is handled on
        // its own because shifting a 32-bit value by 32 is not defined in C++.
        mask.s_addr = htonl(bits == 0 ? 0 : ~uint32_t(0) << (32 - bits));
    } else if (::inet_pton(AF_INET, maskText.c_str(), &mask) != 1) {
        return false;
    }
    // Both address and mask are copied as four bytes in network byte order.
    std::memcpy(entry.address, &address.s_addr, 4);
    std::memcpy(entry.mask, &mask.s_addr, 4);
    return true;
}

}  // namespace

bool ParseFtpUrl(const std::string& text, FtpUrl& url, std::string& error) {
    const std::string scheme = "ftp://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        error = "the server must be given as ftp://[user@]host[:port][/path]";
        return false;
    }
    std::string rest = text.substr(scheme.size());
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // The last '@' splits off the user, so the host part never holds an '@'.
    const size_t at = authority.rfind('@');
    // Cleared first so a URL without a user means anonymous, even if options held an earlier user.
    url.user.clear();
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        if (userInfo.find(':') != std::string::npos) {
            error = "a password in the URL would be visible to other users of this machine; leave it out and set "
                    "PALOMIR_FTP_PASSWORD or type it at the prompt";
            return false;
        }
        if (!PercentDecode(userInfo, url.user) || url.user.empty()) {
            error = "the user name in the URL is not valid";
            return false;
        }
        authority = authority.substr(at + 1);
    }
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    // Port 21 unless a ":port" follows the host; 0 is refused along with anything above 65535.
    url.port = 21;
    if (colon != std::string::npos) {
        unsigned long port = 0;
        if (!ParseNumber(authority.substr(colon + 1), 65535, port) || port == 0) {
            error = "the port in the URL is not a number from 1 to 65535";
            return false;
        }
        url.port = int(port);
    }
    // Brackets are refused, so IPv6 literals such as "[::1]" are rejected here.
    if (url.host.empty() || url.host.find_first_of("[]") != std::string::npos) {
        error = "the URL names no host (IPv4 addresses and host names only)";
        return false;
    }
    if (!PercentDecode(path, url.folder)) {
        error = "the path in the URL is not valid";
        return false;
    }
    while (!url.folder.empty() && url.folder.front() == '/') url.folder.erase(0, 1);
    return true;
}

bool ParseFtpCommandArgs(const std::vector<std::string>& args, FtpCommandOptions& options, std::string& error) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next word as this option's value and advances i past it, so the loop does not
        // read it again as an option.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Reads the value as a number no larger than max, writing the message itself on failure.
        const auto number = [&](unsigned long max, unsigned long& out) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseNumber(text, max, out)) {
                error = arg + " needs a number from 0 to " + std::to_string(max);
                return false;
            }
            return true;
        };
        unsigned long n = 0;
        std::string text;
        // Flags may come before, between or after the positional words. A later --passive or
        // --active overrides an earlier one.
        if (arg == "--passive") {
            options.passive = true;
            options.passiveGiven = true;
        } else if (arg == "--active") {
            options.passive = false;
            options.passiveGiven = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--ascii") {
            options.text = true;
        } else if (arg == "--resume") {
            options.resume = true;
        } else if (arg == "-r") {
            options.recursive = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--pasv-reply-address") {
            options.usePasvReplyAddress = true;
        } else if (arg == "--timeout") {
            // At most 3600 seconds, so n * 1000 is at most 3,600,000 and fits in uint32_t.
            if (!number(3600, n)) return false;
            if (n == 0) {
                error = "--timeout needs at least 1 second";
                return false;
            }
            options.timeoutMs = uint32_t(n * 1000);
        } else if (arg == "--retries") {
            if (!number(100, n)) return false;
            options.retries = uint32_t(n);
        } else if (arg == "--site") {
            if (!value(options.site)) return false;
        } else if (arg == "--fw-kind") {
            if (!number(FtpFirewallSettings::kMaxKind, n)) return false;
            options.firewall.kind = uint32_t(n);
            options.firewallGiven = true;
        } else if (arg == "--fw-host") {
            if (!value(options.firewall.host)) return false;
            options.firewallGiven = true;
        } else if (arg == "--fw-port") {
            // number() has already written a message when it failed; only the n == 0 case needs
            // one here.
            if (!number(65535, n) || n == 0) {
                if (error.empty()) error = "--fw-port needs a number from 1 to 65535";
                return false;
            }
            options.firewall.port = uint16_t(n);
            options.firewallGiven = true;
        } else if (arg == "--fw-user") {
            if (!value(options.firewall.user)) return false;
            options.firewallGiven = true;
        } else if (arg == "--fw-account") {
            if (!value(options.firewall.account)) return false;
            options.firewallGiven = true;
        } else if (arg == "--fw-direct") {
            if (!value(text)) return false;
            FtpBypassEntry entry;
            if (!ParseNetwork(text, entry)) {
                error = "--fw-direct needs a network as ADDRESS/MASK or ADDRESS/BITS, e.g. 192.168.1.0/24";
                return false;
            }
            // The cap is checked after the network parses, so a malformed value reports its format
            // first.
            if (options.direct.size() >= size_t(CFtpSession::kMaxBypassEntries)) {
                error = "--fw-direct can be given at most 10 times";
                return false;
            }
            options.direct.push_back(entry);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // Only when some firewall flag was given: a firewall kind other than none cannot work without
    // a host.
    if (options.firewallGiven && options.firewall.kind != FtpFirewallSettings::kNone && options.firewall.host.empty()) {
        error = "--fw-kind needs the firewall's host (--fw-host)";
        return false;
    }
    // A stored site stands for the URL.
    const size_t urlCount = options.site.empty() ? 1 : 0;
    if (positional.size() < urlCount + 1) {
        error = urlCount ? "give the server URL and an operation (ls, get, put, rm, rmdir, mkdir, mv, chmod)"
                         : "give an operation (ls, get, put, rm, rmdir, mkdir, mv, chmod)";
        return false;
    }
    if (urlCount && !ParseFtpUrl(positional[0], options.url, error)) return false;
    options.operation = positional[urlCount];
    // The words after the operation become operands. For "ftp URL mv a b", urlCount 1 gives
    // operands {"a", "b"}.
    options.operands.assign(positional.begin() + long(urlCount) + 1, positional.end());

    struct Arity {
        const char* operation;
        size_t least, most;
        const char* usage;
    };
    // Operand counts per operation, inclusive; for example, get takes one or two operands. rmdir's
    // -r is read as the global -r flag wherever it appears.
    static const Arity arities[] = {
        {"ls", 0, 1, "ls [FOLDER]"},        {"get", 1, 2, "get REMOTE [LOCAL]"},
        {"put", 1, 2, "put LOCAL [REMOTE]"}, {"rm", 1, 1, "rm REMOTE"},
        {"rmdir", 1, 1, "rmdir [-r] REMOTE"}, {"mkdir", 1, 1, "mkdir REMOTE"},
        {"mv", 2, 2, "mv FROM TO"},          {"chmod", 2, 2, "chmod MODE REMOTE"},
    };
    for (const Arity& a : arities) {
        if (options.operation != a.operation) continue;
        if (options.operands.size() < a.least || options.operands.size() > a.most) {
            error = std::string("usage: ftp URL ") + a.usage;
            return false;
        }
        if (options.operation == "chmod") {
            const std::string& mode = options.operands[0];
            // Three or four characters, each 0–7: "644" and "0755" pass, while "64" and "648"
            // fail.
            if (mode.size() < 3 || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) {
                error = "MODE must be three or four octal digits, e.g. 644";
                return false;
            }
        }
        // The first matching entry decides, and the loop ends here.
        return true;
    }
    error = "unknown operation " + options.operation + " (ls, get, put, rm, rmdir, mkdir, mv, chmod)";
    return false;
}

}  // namespace palomir::cli
