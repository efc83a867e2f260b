// CFtpSession: control connection, login, command/reply cycle, keep-alive check and folder
// navigation.
#include "ftp/FtpSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/FtpLoginTable.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpSessionText.h"

namespace palomir {

using ftp_detail::Format;
using ftp_detail::ShownCommand;

namespace ftp_detail {

// Formats into a 512-byte stack buffer first. The arguments are copied because a va_list can be
// walked only once, and the original is still needed when the text is longer. The string is sized
// needed + 1 so vsnprintf has room for its terminator, then trimmed. A formatting error gives an
// empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string out;
    if (needed < 0) {
        out.clear();
    } else if (size_t(needed) < sizeof small) {
        out.assign(small, size_t(needed));
    } else {
        out.resize(size_t(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(size_t(needed));
    }
    va_end(args);
    return out;
}

// Masks the operand of PASS and ACCT so passwords and accounts never reach error texts: "PASS
// secret" is shown as "PASS ****". The match is case-sensitive.
std::string ShownCommand(const std::string& command) {
    for (const char* secret : {"PASS ", "ACCT "}) {
        if (command.compare(0, 5, secret) == 0) return std::string(secret) + "****";
    }
    return command;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text (possibly not in `buffer`).
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The text is capped at 1024 characters.
    return std::string(text).substr(0, 1024);
}

}  // namespace ftp_detail

CFtpSession::CFtpSession() {
    target_.port = 21;
    target_.modified = LocalNow();
}

// Closes the sockets and the local file without sending QUIT.
CFtpSession::~CFtpSession() {
    CloseControl();
    CloseLocalFile();
}

// Atomic read-modify-write, so an abort bit set by another thread at the same moment is not lost.
void CFtpSession::SetFlag(uint32_t bits, bool on) {
    if (on) flags_.fetch_or(bits);
    else flags_.fetch_and(~bits);
}

void CFtpSession::SetBypassList(const FtpBypassEntry* entries, int count) {
    // A null table or a negative count empties the table; more than kMaxBypassEntries entries are
    // cut to that many.
    if (!entries || count < 0) count = 0;
    if (count > kMaxBypassEntries) count = kMaxBypassEntries;
    for (int i = 0; i < count; ++i) bypass_[i] = entries[i];
    bypassCount_ = count;
}

void CFtpSession::SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs, uint32_t retries) {
    // A zero time-out keeps the stored value.
    if (connectMs) connectTimeout_ = connectMs;
    if (sendMs) sendTimeout_ = sendMs;
    if (receiveMs) receiveTimeout_ = receiveMs;
    retries_ = retries;
}

void CFtpSession::SetReplyWindow(FtpNotifyTarget* target, uint32_t message, bool enable) {
    // The flag follows the target, so a null target also switches the reports off.
    const bool on = enable && target;
    replyTarget_ = on ? target : nullptr;
    replyMessage_ = on ? message : 0;
    SetFlag(kFtpReportReplies, on);
}

void CFtpSession::SetProgressWindow(FtpNotifyTarget* target, uint32_t message, bool enable) {
    const bool on = enable && target;
    progressTarget_ = on ? target : nullptr;
    progressMessage_ = on ? message : 0;
    SetFlag(kFtpReportProgress, on);
}

void CFtpSession::SetBlockSize(size_t bytes) { blockSize_ = bytes < 512 ? 512 : bytes; }

void CFtpSession::SetRange(uint64_t startOffset, uint64_t length) {
    startOffset_ = startOffset;
    transferLength_ = length;
}

// ---------------------------------------------------------------------------------------------
// Connecting and logging in

void CFtpSession::CloseControl() {
    if (controlSocket_ >= 0) ::close(controlSocket_);
    controlSocket_ = -1;
    // Bytes left over from an old connection must not be read as the first reply of the next one.
    pendingReply_.clear();
}

bool CFtpSession::ConnectControl(const std::string& host, uint16_t port) {
    // The host is recorded even when the connect fails, so GetConnectHost names what was tried.
    connectHost_ = host;
    const int socket = ConnectSocket(host, port, connectTimeout_);
    if (socket < 0) return false;
    // Commands are small and each waits for its reply: send them at once.
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    controlSocket_ = socket;
    return true;
}

bool CFtpSession::IsBypassed(uint32_t address) const {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    for (int i = 0; i < bypassCount_; ++i) {
        const FtpBypassEntry& entry = bypass_[i];
        bool match = true;
        for (int b = 0; b < 4; ++b) {
            if ((bytes[b] & entry.mask[b]) != (entry.address[b] & entry.mask[b])) match = false;
        }
        if (match) return true;
    }
    return false;
}

bool CFtpSession::Login() {
    // The only place the abort bit is cleared, so every command after an abort is refused until
    // here.
    SetFlag(kFtpAbort, false);
    currentFolder_.clear();
    homeFolder_.clear();
    transcript_.clear();

    const int port = target_.port == 0 ? 21 : target_.port;
    // The commands name the server as host:port when the port is not 21; the target's host
    // itself stays as it is, so that every later login resolves and names it the same way.
    const std::string loginHost = FtpLoginHost(target_.host, port);
    std::string serverHost = target_.host;
    const std::string suffix = ":" + std::to_string(port);
    // Only the connect host loses the suffix: for host "srv:2121" on port 2121 the socket goes to
    // "srv" while the commands name "srv:2121". A host that is just ":2121" is kept, because it
    // must be longer than the suffix.
    if (port != 21 && serverHost.size() > suffix.size() &&
        serverHost.compare(serverHost.size() - suffix.size(), suffix.size(), suffix) == 0) {
        serverHost.resize(serverHost.size() - suffix.size());
    }

    uint32_t kind = FtpFirewallSettings::kNone;
    std::string connectHost = serverHost;
    uint16_t connectPort = uint16_t(port);
    if (firewall_) {
        kind = firewall_->kind;
        if (kind > FtpFirewallSettings::kMaxKind) {
            // An unknown firewall kind fails with an empty error text.
            errorText_.clear();
            return false;
        }
        if (kind != FtpFirewallSettings::kNone) {
            // Servers on the local networks of the bypass table are reached directly.
            bool direct = false;
            // The server is resolved only when a bypass table exists; a failed resolution ends the
            // login.
            if (bypassCount_ > 0) {
                uint32_t address = 0;
                if (!Resolve(serverHost, address)) return false;
                direct = IsBypassed(address);
            }
            if (direct) {
                kind = FtpFirewallSettings::kNone;
            } else {
                connectHost = firewall_->host;
                connectPort = firewall_->port == 0 ? 21 : firewall_->port;
            }
        }
    }

    // Any earlier connection gets QUIT and is closed before the new one opens.
    Logout();
    if (!ConnectControl(connectHost, connectPort)) return false;
    ReadReply();  // the greeting; whatever it says, the login steps follow
    transcript_ += lastReply_;
    return RunLoginTable(kind, loginHost);
}

// Walks the login table as a state machine: each reply's class picks the next step, and class 1, 4
// or 5 fails. A kind without a table gives count 0, so the loop never runs, state stays 0 and the
// login fails. When a command gets no reply at all, the error text stays as SendCommand or
// ReadReply set it.
bool CFtpSession::RunLoginTable(uint32_t kind, const std::string& loginHost) {
    size_t count = 0;
    const FtpLoginStep* steps = FtpLoginSteps(kind, count);
    FtpLoginValues values;
    values.user = user_;
    values.password = password_;
    values.host = loginHost;
    if (firewall_) {
        values.account = firewall_->account;
        values.fireUser = firewall_->user;
        values.firePassword = firewall_->password;
    }
    int state = 0;
    while (state >= 0 && size_t(state) < count) {
        const FtpLoginStep& step = steps[state];
        if (!SendCommand(FtpLoginCommand(step.action, values))) return false;
        transcript_ += lastReply_;
        if (replyClass_ == 2) state = step.after2xx;
        else if (replyClass_ == 3) state = step.after3xx;
        else state = kLoginFail;
    }
    if (state != kLoginDone) {
        errorText_ = lastReply_;
        return false;
    }
    SetFlag(kFtpLoggedIn, true);
    return true;
}

void CFtpSession::Logout() {
    // The QUIT reply is read like any other. The home folder is kept until the next Login clears
    // it.
    if (IsLoggedIn()) SendCommand("QUIT");
    SetFlag(kFtpLoggedIn, false);
    currentFolder_.clear();
    CloseControl();
}

// ---------------------------------------------------------------------------------------------
// Commands and replies

bool CFtpSession::SendCommand(const std::string& command) {
    command_ = command;
    return SendCommand();
}

bool CFtpSession::SendCommand() {
    // Refused without touching the error text or the last reply.
    if (TestFlag(kFtpAbort) || controlSocket_ < 0) return false;
    // A line break inside would end the command early and start another one of the sender's
    // choosing (names come from listings and links).
    if (command_.find_first_of("\r\n") != std::string::npos) {
        errorText_ = Format("FTP command refused, it contains a line break: %s",
                            ShownCommand(command_.substr(0, command_.find_first_of("\r\n"))).c_str());
        return false;
    }
    short revents = 0;
    // Wait 0 only checks that the socket takes data right now and that it reports no error or
    // hang-up.
    if (WaitForSocket(controlSocket_, POLLOUT, 0, revents) <= 0 || (revents & (POLLERR | POLLHUP))) {
        return false;
    }
    const std::string line = command_ + "\r\n";
    const int32_t sent = SendBlock(controlSocket_, line.data(), line.size(), sendTimeout_);
    if (sent <= 0) {
        errorText_ = Format("FTP Socket Error: %d, Sent Command Failed: %s", lastError_, ShownCommand(command_).c_str());
        return false;
    }
    // A partial send leaves the server with half a command, so it counts as failure.
    if (size_t(sent) < line.size()) {
        errorText_ = Format("FTP Socket Error: %d, Sent %dbytes of %dbytes, Command: %s", lastError_, sent,
                            int(line.size()), ShownCommand(command_).c_str());
        return false;
    }
    return ReadReply();
}

bool CFtpSession::ReadReply() { return ReadReplyWithin(replyTimeout_); }

// Takes a reply already buffered from an earlier read before receiving more, because one receive
// can bring several replies. A time-out with partial text shows that text but leaves the reply
// code 0, so the result is false and the bytes stay pending. A complete text whose first line has
// no code also gives false.
bool CFtpSession::ReadReplyWithin(uint32_t waitMs) {
    replyClass_ = 0;
    replyCode_ = 0;
    lastReply_.clear();
    bool complete = false;
    char buffer[1024];
    for (;;) {
        const size_t length = FtpReplyLength(pendingReply_);
        if (length > 0) {
            lastReply_ = pendingReply_.substr(0, length);
            pendingReply_.erase(0, length);
            complete = true;
            break;
        }
        if (pendingReply_.size() > kMaxReplySize) {
            // Endless reply text: the server is broken; nothing it says later can be trusted.
            lastReply_ = pendingReply_.substr(0, 1024);
            CloseControl();
            SetFlag(kFtpLoggedIn, false);
            lastError_ = EMSGSIZE;
            break;
        }
        if (controlSocket_ < 0) break;
        uint32_t events = 0;
        const int32_t count = ReceiveBlock(controlSocket_, buffer, sizeof buffer, waitMs, &events);
        if (count > 0) {
            pendingReply_.append(buffer, size_t(count));
            continue;
        }
        if (count == 0) {
            // The server closed the control connection; what it sent last is the reply.
            SetFlag(kFtpLoggedIn, false);
            lastError_ = ENOTCONN;
            lastReply_ = pendingReply_;
            pendingReply_.clear();
            // The partial text counts as the reply, and its code is read if it has one.
            complete = !lastReply_.empty();
        } else if (!pendingReply_.empty()) {
            lastReply_ = pendingReply_;  // shown, and kept in case the rest still comes
        }
        break;
    }
    if (complete) replyCode_ = FtpReplyCode(lastReply_);
    // The reply is reported before returning, on success and on failure alike.
    if (TestFlag(kFtpReportReplies) && replyTarget_ && !lastReply_.empty()) {
        replyTarget_->SendReply(replyMessage_, kFtpNotifyReply, lastReply_);
    }
    if (replyCode_ != 0) {
        replyClass_ = replyCode_ / 100;
        return true;
    }
    errorText_ = Format("Reading reply from FTP server failed! Socket Error: %d", lastError_);
    return false;
}

bool CFtpSession::IsConnectionAlive() {
    if (controlSocket_ < 0) return false;
    // An unread reply means the server spoke and the socket was open when it was read.
    if (!pendingReply_.empty()) return true;
    pollfd pfd{controlSocket_, POLLIN, 0};
    // Nothing readable, or poll itself failing, counts as alive.
    if (::poll(&pfd, 1, 0) <= 0) return true;
    char head[3];
    // MSG_PEEK leaves the bytes in place for the next ReadReply.
    const ssize_t n = ::recv(controlSocket_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    // Between commands the server says something only when it goes away: a 421 ("service not
    // available, closing control connection", e.g. after its idle time-out) is followed by the
    // close, so the connection cannot carry the next command.
    if (n == ssize_t(sizeof head) && std::memcmp(head, "421", sizeof head) == 0) {
        lastError_ = ENOTCONN;
        return false;
    }
    if (n > 0) return true;
    if (n == 0) {
        lastError_ = ENOTCONN;
        return false;
    }
    lastError_ = errno;
    switch (errno) {
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EINVAL:
        case ENOTCONN:
        case EPIPE:
        case ETIMEDOUT:
            return false;
        default:
            return true;
    }
}

// ReadReplyWithin overwrites the error text and last error, so the failure of the data step is
// saved and put back afterwards. The wait is capped at 5000 ms: with a receive time-out of 60000
// it is 5000, with 2000 it is 2000.
void CFtpSession::SettleAfterFailedData() {
    const std::string errorText = errorText_;
    const int lastError = lastError_;
    const bool timedOut = TimedOut();
    const uint32_t wait = receiveTimeout_ < 5000 ? receiveTimeout_ : 5000;
    if (TestFlag(kFtpAbort) || controlSocket_ < 0 || !ReadReplyWithin(wait)) {
        CloseControl();
        SetFlag(kFtpLoggedIn, false);
        currentFolder_.clear();
    }
    errorText_ = errorText;
    lastError_ = lastError;
    SetFlag(kFtpTimedOut, timedOut);
}

// ---------------------------------------------------------------------------------------------
// Folders

std::string CFtpSession::GetCurrentFolder() {
    if (!SendCommand("PWD")) return {};
    // A second PWD is tried once when the first reply is not 257; if that one is not 257 either,
    // ParsePwdReply returns empty.
    if (lastReply_.compare(0, 3, "257") != 0 && !SendCommand("PWD")) return {};
    return ParsePwdReply(lastReply_);
}

namespace {

// folder + "/" + subFolder as a relative path: "\" taken as "/", no leading "/", no empty
// components, a trailing "/" unless empty (the home folder).
std::string RelativeFolder(const std::string& folder, const std::string& subFolder) {
    // For "/pub\docs" and "a" the result is "pub/docs/a/"; two empty inputs give the empty home
    // folder.
    std::string joined = folder + "/" + subFolder;
    for (char& c : joined) {
        if (c == '\\') c = '/';
    }
    std::string out;
    size_t pos = 0;
    while (pos < joined.size()) {
        size_t end = joined.find('/', pos);
        if (end == std::string::npos) end = joined.size();
        if (end > pos) out += joined.substr(pos, end - pos) + "/";
        pos = end + 1;
    }
    return out;
}

}  // namespace

bool CFtpSession::ChangeToTargetFolder() { return ChangeFolder(target_.remoteFolder, ""); }

bool CFtpSession::ChangeFolder(const std::string& folder, const std::string& subFolder) {
    if (!IsLoggedIn()) return false;
    const std::string target = RelativeFolder(folder, subFolder);
    // Checked only once the home folder is known, because before the first PWD an empty current
    // folder would match the home target without asking the server.
    if (!homeFolder_.empty() && target == currentFolder_) return true;

    std::string serverFolder = GetCurrentFolder();
    if (serverFolder.empty()) return false;
    if (serverFolder.back() != '/') serverFolder += '/';
    // The first successful navigation after login fixes the home folder; every later path is taken
    // relative to it.
    if (homeFolder_.empty()) homeFolder_ = serverFolder;
    std::string current;
    if (serverFolder.compare(0, homeFolder_.size(), homeFolder_) == 0) {
        current = serverFolder.substr(homeFolder_.size());
    } else {
        // Somewhere outside the login folder: go back to it first.
        if (!SendCommand("CWD " + homeFolder_) || replyCode_ != 250) return false;
    }
    if (target == current) {
        currentFolder_ = current;
        return true;
    }

    // The part both paths share, component by component.
    std::string common;
    size_t pos = 0;
    // current always ends in "/", so each find succeeds and each component keeps its slash; target
    // "a/c/" against current "a/b/" shares "a/".
    while (pos < current.size() && pos < target.size()) {
        const size_t end = current.find('/', pos);
        const std::string component = current.substr(pos, end - pos + 1);
        if (target.compare(pos, component.size(), component) != 0) break;
        common += component;
        pos = end + 1;
    }

    // On failure the member follows where the walk got to, so that the next navigation starts
    // from where the server really is.
    while (common != current) {
        // A CDUP counts as done once any reply is read; only a failed send or read stops the walk.
        if (!SendCommand("CDUP")) {
            currentFolder_ = current;
            return false;
        }
        // Searching from size - 2 skips the trailing slash: "a/b/" is cut to "a/", and "a/"
        // becomes empty.
        const size_t cut = current.rfind('/', current.size() - 2);
        current = cut == std::string::npos ? std::string() : current.substr(0, cut + 1);
    }
    while (common != target) {
        const size_t end = target.find('/', common.size());
        const std::string name = target.substr(common.size(), end - common.size());
        bool entered = false;
        if (SendCommand("CWD " + name)) {
            entered = replyCode_ == 250;
            if (!entered && TestFlag(kFtpCreateFolders)) {
                // Only the final CWD's 250 decides; the MKD reply code is not checked.
                entered = SendCommand("MKD " + name) && SendCommand("CWD " + name) && replyCode_ == 250;
            }
        }
        if (!entered) {
            currentFolder_ = common;
            return false;
        }
        common += name + "/";
    }
    currentFolder_ = target;
    return true;
}

}  // namespace palomir
