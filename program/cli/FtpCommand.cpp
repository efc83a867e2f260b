// palomir-cli ftp: the FTP engine (CFtpSession) straight from the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CliCommand.h"
#include "FtpCommandOptions.h"
#include "FtpStoredSettings.h"
#include "Secret.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpSession.h"

namespace palomir::cli {

namespace {

namespace fs = std::filesystem;

// The options' default password for anonymous logins.
constexpr const char* kAnonymousUser = "anonymous";
constexpr const char* kAnonymousPassword = "razir@";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 130 follows the shell convention of 128 plus the number of SIGINT; it is returned for SIGTERM as
// well.
constexpr int kExitInterrupted = 130;

// The session the signal handler aborts; null outside the life of an InterruptGuard. It is atomic
// so that the handler reads a whole pointer.
std::atomic<CFtpSession*> g_interruptible{nullptr};
volatile std::sig_atomic_t g_interrupted = 0;

// Only sets flags: the session's abort flag makes the running step fail, and the callers then see
// g_interrupted and return 130 instead of a failure message.
void OnInterrupt(int) {
    g_interrupted = 1;
    if (CFtpSession* session = g_interruptible.load()) session->SetFlag(kFtpAbort, true);
}

// Ctrl-C and SIGTERM cancel the running step instead of killing the process, so that a cut
// download keeps what it has for --resume.
class InterruptGuard {
public:
    // Takes over SIGINT and SIGTERM and saves the previous handlers; there is one session pointer,
    // so only one guard may be alive at a time.
    explicit InterruptGuard(CFtpSession& session) {
        g_interruptible = &session;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &savedInt_);
        ::sigaction(SIGTERM, &action, &savedTerm_);
    }
    // The guard lives until Run returns, so an interrupt also cuts short the login, the operation
    // and the logout.
    ~InterruptGuard() {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGTERM, &savedTerm_, nullptr);
        g_interruptible = nullptr;
    }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

// -v: every server reply as it arrives.
class ReplyPrinter : public FtpNotifyTarget {
public:
    // Only SendReply prints; carriage returns are dropped, so CRLF-ended replies appear as plain
    // lines.
    explicit ReplyPrinter(FILE* out) : out_(out) {}
    void SendNotify(uint32_t, uint32_t, uint32_t) override {}
    void PostNotify(uint32_t, uint32_t, uint32_t) override {}
    void SendReply(uint32_t, uint32_t, const std::string& reply) override {
        for (char c : reply) {
            if (c != '\r') std::fputc(c, out_);
        }
        std::fflush(out_);
    }
    void PostTransferBytes(uint32_t, uint32_t) override {}

private:
    FILE* out_;
};

// A progress line on a terminal, redrawn at most five times a second.
class ProgressPrinter : public FtpNotifyTarget {
public:
    // `start` is what was already held before this transfer (a resumed file), `total` the whole
    // file size; the line shows their sum with the session's moved bytes.
    ProgressPrinter(FILE* out, const CFtpSession& session, uint64_t start, uint64_t total)
        : out_(out), session_(session), start_(start), total_(total) {}
    // Ends the progress line so that later output starts on a line of its own.
    ~ProgressPrinter() override {
        if (drawn_) std::fputc('\n', out_);
    }
    void SendNotify(uint32_t, uint32_t code, uint32_t) override {
        // Only block-moved notifications redraw the line; every other code is ignored.
        if (code != kFtpNotifyBlockMoved) return;
        const auto now = std::chrono::steady_clock::now();
        // The first block always draws; after that a redraw needs 200 ms since the last one.
        if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        drawn_ = true;
        const uint64_t held = start_ + session_.GetBytesMoved();
        // With start 1000, 4000 bytes moved and a total of 10000 the line reads "5000 of 10000
        // bytes (50%)"; a zero total shows 100%, and the trailing blanks overwrite the end of a
        // longer earlier line.
        std::fprintf(out_, "\r%llu of %llu bytes (%d%%)  ", static_cast<unsigned long long>(held),
                     static_cast<unsigned long long>(total_), total_ ? int(held * 100 / total_) : 100);
        std::fflush(out_);
    }
    void PostNotify(uint32_t, uint32_t, uint32_t) override {}
    void SendReply(uint32_t, uint32_t, const std::string&) override {}
    void PostTransferBytes(uint32_t, uint32_t) override {}

private:
    FILE* out_;
    const CFtpSession& session_;
    uint64_t start_, total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Drops trailing CR and LF and turns each inner CRLF into LF, so "530 a\r\n530 b\r\n" becomes "530
// a\n530 b".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

// One run uses one session: Configure sets it up, Run logs in, Dispatch carries out the single
// operation named in the options, and Run logs out again.
class FtpRun {
public:
    FtpRun(CliContext& context, FtpCommandOptions& options) : c_(context), o_(options) {}
    int Run();

private:
    bool Configure();
    int Dispatch();
    int List();
    int Get();
    int Put();
    int Remove();
    int RemoveFolder();
    int MakeFolder();
    int Rename();
    int ChangeMode();

    // Enters the folder of a remote path (relative to the URL's folder) and gives its name.
    bool EnterParentOf(const std::string& remote, std::string& name);
    // The size a SIZE command reports; RemoteSize falls back on the listing.
    bool SizeCommand(const std::string& name, uint64_t& size);
    bool RemoteSize(const std::string& name, uint64_t& size);
    // Transfers the target `name` from or to `local` from `start`, with a progress line on a
    // terminal; PrintMoved reports what it moved.
    bool Move(const std::string& name, uint64_t size, const std::string& local, bool download, uint64_t start);
    void PrintMoved(const std::string& from, const std::string& to);
    // A command whose reply must have `code`.
    bool Expect(const std::string& command, int code);

    int FailReply(const std::string& what);
    int FailTransfer(const std::string& what);

    CliContext& c_;
    FtpCommandOptions& o_;
    CFtpSession session_;
    double seconds_ = 0;  // of the last Move
};

// The password comes from the option if given; with no user the login is anonymous, with the
// password from PALOMIR_FTP_PASSWORD or the default; otherwise ReadSecret asks for it, and having
// none stops the run.
bool FtpRun::Configure() {
    std::string password;
    std::string user = o_.url.user;
    if (o_.password) {
        password = *o_.password;
    } else if (user.empty()) {
        user = kAnonymousUser;
        const char* given = std::getenv("PALOMIR_FTP_PASSWORD");
        password = given ? given : kAnonymousPassword;
    } else {
        const auto secret = ReadSecret("Password for " + user + "@" + o_.url.host + ": ", "PALOMIR_FTP_PASSWORD");
        if (!secret) {
            std::fprintf(c_.err, "palomir-cli ftp: no password (set PALOMIR_FTP_PASSWORD or type it at the prompt)\n");
            return false;
        }
        password = *secret;
    }
    const uint32_t kind = o_.firewall.kind;
    // These firewall kinds take a password; it is asked for only when the options and stored
    // settings gave none.
    if ((kind == 1 || kind == 2 || kind == 4 || kind == 6 || kind == 8) && o_.firewall.password.empty()) {
        const auto secret = ReadSecret("Firewall password: ", "PALOMIR_FW_PASSWORD");
        if (!secret) {
            std::fprintf(c_.err, "palomir-cli ftp: no firewall password (set PALOMIR_FW_PASSWORD or type it at the prompt)\n");
            return false;
        }
        o_.firewall.password = *secret;
    }

    session_.Target().host = o_.url.host;
    session_.Target().port = o_.url.port;
    session_.SetUser(user);
    session_.SetPassword(password);
    // The same timeout is used for each of the three timeout values, with the given retry count.
    session_.SetTimeouts(o_.timeoutMs, o_.timeoutMs, o_.timeoutMs, o_.retries);
    session_.SetFlag(kFtpPassive, o_.passive);
    session_.SetFlag(kFtpTextMode, o_.text);
    session_.SetUsePasvReplyAddress(o_.usePasvReplyAddress);
    if (o_.firewallGiven) {
        // Local addresses go direct only when a direct network list was given; firewall and bypass
        // list are set only when firewall options were given.
        o_.firewall.directForLocalAddresses = !o_.direct.empty();
        session_.SetFirewall(&o_.firewall);
        session_.SetBypassList(o_.direct.data(), int(o_.direct.size()));
    }
    return true;
}

int FtpRun::Run() {
    if (!Configure()) return kExitFailed;
    ReplyPrinter printer(c_.err);
    // With -v every reply goes to stderr; the printer lives until Run returns, so it covers the
    // logout too.
    if (o_.verbose) session_.SetReplyWindow(&printer, 0, true);
    InterruptGuard guard(session_);
    if (!session_.Login()) {
        // An interrupted login ends with 130 and no message.
        if (g_interrupted) return kExitInterrupted;
        std::string detail = session_.GetErrorText();
        // The session's error text is preferred, the last reply is the fallback, and "no answer"
        // is shown when both are empty.
        if (detail.empty()) detail = Trimmed(session_.GetLastReply());
        std::fprintf(c_.err, "palomir-cli ftp: login to %s failed: %s\n", o_.url.host.c_str(),
                     detail.empty() ? "no answer" : Trimmed(detail).c_str());
        return kExitFailed;
    }
    const int rc = Dispatch();
    // Logout follows every operation, whether it succeeded or failed.
    session_.Logout();
    if (g_interrupted) return kExitInterrupted;
    return rc;
}

int FtpRun::Dispatch() {
    const std::string& op = o_.operation;
    if (op == "ls") return List();
    if (op == "get") return Get();
    if (op == "put") return Put();
    if (op == "rm") return Remove();
    if (op == "rmdir") return RemoveFolder();
    if (op == "mkdir") return MakeFolder();
    if (op == "mv") return Rename();
    // Any operation not matched above runs ChangeMode.
    return ChangeMode();
}

// For failed commands the server's last reply is shown first and the session's error text only
// when there is no reply.
int FtpRun::FailReply(const std::string& what) {
    if (g_interrupted) return kExitInterrupted;
    std::string detail = Trimmed(session_.GetLastReply());
    if (detail.empty()) detail = Trimmed(session_.GetErrorText());
    std::fprintf(c_.err, "palomir-cli ftp: %s: %s\n", what.c_str(), detail.empty() ? "no answer" : detail.c_str());
    return kExitFailed;
}

// For failed transfers the error text comes first, a timeout is reported as "timed out" in its
// place, and the last reply is the fallback.
int FtpRun::FailTransfer(const std::string& what) {
    if (g_interrupted) return kExitInterrupted;
    std::string detail = Trimmed(session_.GetErrorText());
    if (session_.TimedOut()) detail = "timed out";
    else if (detail.empty()) detail = Trimmed(session_.GetLastReply());
    std::fprintf(c_.err, "palomir-cli ftp: %s: %s\n", what.c_str(), detail.empty() ? "failed" : detail.c_str());
    return kExitFailed;
}

// Trailing slashes are removed except for a lone "/"; the last segment is the name and the rest
// the folder. "docs/a.txt" gives folder "docs" and name "a.txt", "/pub/x/" gives "/pub" and "x",
// and "/" gives an empty name and is refused.
bool FtpRun::EnterParentOf(const std::string& remote, std::string& name) {
    std::string path = remote;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        std::fprintf(c_.err, "palomir-cli ftp: %s names no file or folder\n", remote.c_str());
        return false;
    }
    // A path starting with "/" starts at the login folder, any other at the URL's folder.
    const bool fromLogin = !remote.empty() && remote[0] == '/';
    if (!session_.ChangeFolder(fromLogin ? std::string() : o_.url.folder, folder)) {
        FailReply("cannot enter the folder of " + remote);
        return false;
    }
    return true;
}

bool FtpRun::Expect(const std::string& command, int code) {
    return session_.SendCommand(command) && session_.GetReplyCode() == code;
}

bool FtpRun::SizeCommand(const std::string& name, uint64_t& size) {
    if (!Expect("TYPE I", 200) || !Expect("SIZE " + name, 213)) return false;
    // The number starts after the three-digit code and a space: "213 1048576" gives 1048576.
    size = std::strtoull(session_.GetLastReply().c_str() + 4, nullptr, 10);
    return true;
}

bool FtpRun::RemoteSize(const std::string& name, uint64_t& size) {
    if (SizeCommand(name, size)) return true;
    // Servers without SIZE: the listing tells.
    std::string listing;
    // The listing is of the current folder, the parent entered before; only a non-folder entry
    // with exactly this name counts.
    if (!session_.List(listing)) return false;
    for (const std::string& line : SplitListingLines(listing)) {
        FtpItemRecord item;
        if (ParseListLine(line, item) && !item.isFolder && item.name == name) {
            size = item.Size();
            return true;
        }
    }
    return false;
}

// Sets the session's target, local file, direction and start offset, then runs one transfer; the
// progress line is used only on a terminal.
bool FtpRun::Move(const std::string& name, uint64_t size, const std::string& local, bool download, uint64_t start) {
    session_.Target().name = name;
    session_.Target().SetSize(size);
    session_.SetLocalFile(local);
    session_.SetFlag(kFtpDownload, download);
    session_.SetRange(start, 0);
    ProgressPrinter progress(c_.err, session_, start, size);
    if (c_.interactive) session_.SetProgressWindow(&progress, 0, true);
    const auto began = std::chrono::steady_clock::now();
    const bool ok = session_.Transfer();
    // The elapsed time is kept for PrintMoved.
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The progress printer is local to this method, so the session is detached from it before it
    // goes out of scope.
    session_.SetProgressWindow(nullptr, 0, false);
    return ok;
}

void FtpRun::PrintMoved(const std::string& from, const std::string& to) {
    const uint64_t moved = session_.GetBytesMoved();
    // Counts only this transfer's bytes, not those held before a resume; the rate is in decimal
    // megabytes per second and 0 when no time was measured.
    std::fprintf(c_.out, "%s -> %s: %llu bytes in %.2f s (%.1f MB/s)\n", from.c_str(), to.c_str(),
                 static_cast<unsigned long long>(moved), seconds_, seconds_ > 0 ? moved / seconds_ / 1e6 : 0.0);
}

int FtpRun::List() {
    // With no operand the URL's folder is listed.
    const std::string folder = o_.operands.empty() ? std::string() : o_.operands[0];
    const bool fromLogin = !folder.empty() && folder[0] == '/';
    if (!session_.ChangeFolder(fromLogin ? std::string() : o_.url.folder, folder)) {
        return FailReply("cannot enter " + (folder.empty() ? "/" + o_.url.folder : folder));
    }
    std::string listing;
    if (!session_.List(listing)) return FailTransfer("listing failed");
    for (const std::string& line : SplitListingLines(listing)) {
        if (o_.raw) {
            std::fprintf(c_.out, "%s\n", line.c_str());
            continue;
        }
        FtpItemRecord item;
        // Lines that do not parse, and the "." and ".." entries, are skipped unless --raw prints
        // every line as received.
        if (!ParseListLine(line, item) || item.name == "." || item.name == "..") continue;
        const SYSTEMTIME& t = item.modified;
        std::fprintf(c_.out, "%-10s %14llu %04u-%02u-%02u %02u:%02u %s\n", item.mode.c_str(),
                     static_cast<unsigned long long>(item.Size()), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     item.name.c_str());
    }
    return 0;
}

int FtpRun::Get() {
    const std::string& remote = o_.operands[0];
    std::string name;
    if (!EnterParentOf(remote, name)) return kExitFailed;
    uint64_t size = 0;
    if (!RemoteSize(name, size)) return FailReply("cannot learn the size of " + remote);

    // The local name defaults to the remote name, and a local folder receives the file under that
    // name.
    std::string local = o_.operands.size() > 1 ? o_.operands[1] : name;
    std::error_code ec;
    if (fs::is_directory(local, ec)) local = (fs::path(local) / name).string();
    // The download is held under this name with ".wtp" appended until it is complete; its size is
    // where --resume goes on.
    const std::string partial = local + ".wtp";
    uint64_t start = 0;
    // Resume is not used in ASCII mode.
    if (o_.resume && !o_.text) {
        struct stat st {};
        // The partial file's size is capped at the remote size, so an oversized leftover does not
        // start past the end.
        if (::stat(partial.c_str(), &st) == 0) start = std::min<uint64_t>(uint64_t(st.st_size), size);
    }

    if (!Move(name, size, local, true, start)) {
        // The temporary file was sized to the whole file; cut it to what arrived, so that its
        // size tells --resume where to go on.
        const uint64_t held = start + session_.GetBytesMoved();
        struct stat st {};
        if (!o_.text && ::stat(partial.c_str(), &st) == 0 && uint64_t(st.st_size) > held) {
            if (::truncate(partial.c_str(), off_t(held)) != 0) {
                // Left as it is: a later --resume then starts from the beginning.
            }
        }
        const int rc = FailTransfer("download of " + remote + " failed");
        // The hint is printed only when some bytes were kept and the transfer was binary.
        if (held > 0 && !o_.text) {
            std::fprintf(c_.err, "palomir-cli ftp: %llu bytes kept in %s; add --resume to go on\n",
                         static_cast<unsigned long long>(held), partial.c_str());
        }
        return rc;
    }
    PrintMoved(remote, local);
    return 0;
}

int FtpRun::Put() {
    const std::string& local = o_.operands[0];
    std::error_code ec;
    if (!fs::is_regular_file(local, ec)) {
        std::fprintf(c_.err, "palomir-cli ftp: %s is not a file\n", local.c_str());
        return kExitFailed;
    }
    const uint64_t size = fs::file_size(local, ec);
    // The remote name defaults to the local file's name without its folder.
    const std::string remote = o_.operands.size() > 1 ? o_.operands[1] : fs::path(local).filename().string();
    std::string name;
    if (!EnterParentOf(remote, name)) return kExitFailed;
    uint64_t start = 0;
    // For an upload the server's size of the existing file is the start, capped at the local size;
    // when SIZE fails the upload starts at 0.
    if (o_.resume && !o_.text && SizeCommand(name, start)) start = std::min(start, size);

    if (!Move(name, size, local, false, start)) return FailTransfer("upload of " + local + " failed");
    PrintMoved(local, remote);
    return 0;
}

int FtpRun::Remove() {
    std::string name;
    if (!EnterParentOf(o_.operands[0], name)) return kExitFailed;
    if (!Expect("DELE " + name, 250)) return FailReply("cannot delete " + o_.operands[0]);
    return 0;
}

int FtpRun::RemoveFolder() {
    const std::string& remote = o_.operands[0];
    std::string name;
    if (!EnterParentOf(remote, name)) return kExitFailed;
    // With -r the folder is entered and emptied, the parent entered again, and the folder itself
    // removed from there by RMD.
    if (o_.recursive) {
        const std::string parent = session_.GetRemoteFolder();
        if (!session_.ChangeFolder(parent, name)) return FailReply("cannot enter " + remote);
        if (!session_.DeleteTree()) return FailTransfer("cannot empty " + remote);
        if (!session_.ChangeFolder(parent, "")) return FailReply("cannot go back from " + remote);
    }
    if (!Expect("RMD " + name, 250)) return FailReply("cannot remove " + remote);
    return 0;
}

int FtpRun::MakeFolder() {
    std::string name;
    if (!EnterParentOf(o_.operands[0], name)) return kExitFailed;
    if (!Expect("MKD " + name, 257)) return FailReply("cannot create " + o_.operands[0]);
    return 0;
}

int FtpRun::Rename() {
    // Both names are sent as given, relative to the URL's folder; unlike the other operations no
    // parent folder is entered.
    if (!session_.ChangeFolder(o_.url.folder, "")) return FailReply("cannot enter /" + o_.url.folder);
    if (!Expect("RNFR " + o_.operands[0], 350)) return FailReply("cannot rename " + o_.operands[0]);
    if (!Expect("RNTO " + o_.operands[1], 250)) return FailReply("cannot rename to " + o_.operands[1]);
    return 0;
}

int FtpRun::ChangeMode() {
    const std::string& mode = o_.operands[0];  // octal digits, checked with the arguments
    std::string name;
    if (!EnterParentOf(o_.operands[1], name)) return kExitFailed;
    char command[64];
    // atoi reads the digits as decimal and %d prints them back, so "0755" is sent as 755: the
    // octal digits pass through, only leading zeros are dropped.
    std::snprintf(command, sizeof command, "SITE CHMOD %d ", std::atoi(mode.c_str()));
    if (!Expect(command + name, 200)) return FailReply("cannot change the mode of " + o_.operands[1]);
    return 0;
}

int RunFtp(CliContext& context, const std::vector<std::string>& args) {
    FtpCommandOptions options;
    std::string error;
    // Stored site settings are applied after the arguments are parsed; an error from either step
    // gives exit status 2.
    if (!ParseFtpCommandArgs(args, options, error) ||
        !ApplyStoredFtpSettings(context, options, error)) {
        std::fprintf(context.err, "palomir-cli ftp: %s\n", error.c_str());
        return kExitUsage;
    }
    FtpRun run(context, options);
    return run.Run();
}

}  // namespace

// A namespace-scope const has internal linkage by default; this declaration gives it external
// linkage so that CommandTable.cpp can refer to it.
extern const CliCommand kFtpCommand;  // listed in CommandTable.cpp
const CliCommand kFtpCommand = {
    "ftp",
    "ftp [OPTIONS] ftp://[USER@]HOST[:PORT][/FOLDER] OPERATION [ARGS]\n"
    "ftp [OPTIONS] --site NAME OPERATION [ARGS]   (a stored site's server, login and folder)\n"
    "  operations: ls [FOLDER] [--raw] | get REMOTE [LOCAL] [--resume] | put LOCAL [REMOTE] [--resume]\n"
    "              rm REMOTE | rmdir [-r] REMOTE | mkdir REMOTE | mv FROM TO | chmod MODE REMOTE\n"
    "  options: --passive (default) | --active, -v (server replies), --ascii, --timeout SECONDS,\n"
    "           --retries N, --pasv-reply-address, --site NAME, --fw-kind 0-8, --fw-host HOST,\n"
    "           --fw-port PORT, --fw-user USER, --fw-account ACCOUNT, --fw-direct NETWORK/MASK\n"
    "  passwords: $PALOMIR_FTP_PASSWORD and $PALOMIR_FW_PASSWORD, else a prompt",
    RunFtp,
};

}  // namespace palomir::cli
