/*
 * Starts FTP servers for the tests as child processes and reads their loopback port from a "ready
 * <port>" line. Port 0 stands for any failure to start. The fake server gets its scenario as a
 * JSON file and writes a log, which is parsed again on every query. The real servers build their
 * argument lists in Start, and the vsftpd one hands test files to a system account through Adopt.
 * A recording notification target, a helper that aims a session at a port, and a generator of test
 * bytes sit alongside.
 */
#include "FtpTestServers.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

namespace palomir::test {

namespace fs = std::filesystem;

namespace {

// Waits at most 20 seconds for the child's first line and returns 0 on timeout or when the line
// does not match "ready %u". "ready 2121" gives 2121.
uint16_t ReadReadyPort(ChildProcess& process) {
    std::string line;
    if (!process.ReadLine(line, std::chrono::seconds(20))) return 0;
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "ready %u", &port) != 1) return 0;
    return uint16_t(port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FakeFtpServer::FakeFtpServer(const std::string& scenarioJson) {
    const std::string script = SourceDir() + "/tests/ftp/fake_ftp_server.py";
    WriteFile(dir_ / "scenario.json", scenarioJson);
    // If the process does not start, port_ stays 0 and ok() is false.
    if (process_.Start({PythonPath(), script, dir_ / "scenario.json", dir_ / "log"})) port_ = ReadReadyPort(process_);
}

// Rereads the whole log at each call, so later calls also see lines written since the last one.
// The prefix is stripped: "CMD USER u" becomes "USER u".
std::vector<std::string> FakeFtpServer::LogLines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(dir_ / "log"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> FakeFtpServer::Commands() const { return LogLines("CMD "); }
std::vector<std::string> FakeFtpServer::DataAddresses() const { return LogLines("DATA "); }

// ---------------------------------------------------------------------------------------------

namespace {

class PyftpdlibServer : public RealFtpServer {
public:
    explicit PyftpdlibServer(PyftpdlibOptions options) : options_(std::move(options)) {}

    std::string Unavailable() const override {
        // Available only when the interpreter can import pyftpdlib.
        if (RunCommand({PythonPath(), "-c", "import pyftpdlib"}).exitCode != 0) return "python3-pyftpdlib is missing";
        return {};
    }
    bool Start() override {
        root_ = dir_ / "root/";
        fs::create_directories(root_);
        std::vector<std::string> argv = {PythonPath(), SourceDir() + "/tests/ftp/pyftpd_server.py", root_, kUser, kPassword};
        // Each option goes on the command line only when set: an empty string, a throttle of 0 or
        // a delay of 0 or less leaves its flag out.
        if (!options_.logFile.empty()) argv.insert(argv.end(), {"--log", options_.logFile});
        if (options_.throttle) argv.insert(argv.end(), {"--throttle", std::to_string(options_.throttle)});
        if (!options_.dropStor.empty()) argv.insert(argv.end(), {"--drop-stor", options_.dropStor});
        if (options_.storedDelay > 0) argv.insert(argv.end(), {"--stored-delay", std::to_string(options_.storedDelay)});
        if (!process_.Start(argv)) return false;
        port_ = ReadReadyPort(process_);
        return port_ != 0;
    }
    // Does nothing, since pyftpdlib needs no ownership change.
    void Adopt(const std::string&) const override {}

private:
    PyftpdlibOptions options_;
};

// vsftpd through tests/ftp/vsftpd_server.py, which logs the user "palomir" in as the package's
// "ftp" account, chrooted to the test's root folder.
class VsftpdServer : public RealFtpServer {
public:
    ~VsftpdServer() override {
        // The launcher ends vsftpd and reaps the session processes it forked.
        if (process_.running()) {
            process_.Signal(SIGTERM);
            process_.Wait();
        }
    }

    std::string Unavailable() const override {
        // The checks run in order and the first failure is returned: binary, root, then a mapping
        // account.
        if (::access("/usr/sbin/vsftpd", X_OK) != 0) return "vsftpd is not installed";
        if (::geteuid() != 0) return "vsftpd needs root for local-user logins";
        if (!Account()) return "no account to map FTP users to";
        return {};
    }

    bool Start() override {
        const passwd* account = Account();
        if (!account) return false;
        // The account's uid and gid are kept for Adopt.
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        root_ = dir_ / "root/";
        fs::create_directories(root_);
        if (!process_.Start({PythonPath(), SourceDir() + "/tests/ftp/vsftpd_server.py", root_, dir_.path()})) {
            return false;
        }
        port_ = ReadReadyPort(process_);
        return port_ != 0;
    }

    void Adopt(const std::string& path) const override {
        std::error_code ec;
        // If the top path cannot be changed, nothing below it is tried.
        if (::chown(path.c_str(), uid_, gid_) != 0) return;
        if (fs::is_directory(path, ec)) {
            // The error_code overloads keep the walk from throwing. lchown changes a link itself
            // rather than its target, and a failure on one entry does not stop the rest.
            for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
                if (::lchown(entry.path().c_str(), uid_, gid_) != 0) continue;
            }
        }
    }

private:
    // The account vsftpd_server.py maps logins to.
    static const passwd* Account() {
        // Prefers "ftp" and falls back to "nobody". nullptr when neither exists.
        const passwd* account = ::getpwnam("ftp");
        return account ? account : ::getpwnam("nobody");
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace

std::unique_ptr<RealFtpServer> MakePyftpdlibServer() { return MakePyftpdlibServer(PyftpdlibOptions{}); }
std::unique_ptr<RealFtpServer> MakePyftpdlibServer(const PyftpdlibOptions& options) {
    return std::make_unique<PyftpdlibServer>(options);
}
std::unique_ptr<RealFtpServer> MakeVsftpdServer() { return std::make_unique<VsftpdServer>(); }

// ---------------------------------------------------------------------------------------------

void RecordingNotify::SendNotify(uint32_t, uint32_t code, uint32_t tag) {
    // Block reports (kFtpNotifyBlockMoved) are counted first and then onBlock runs synchronously,
    // so a callback sees the count that includes the current block.
    codes.push_back(code);
    lastTag = tag;
    if (code == kFtpNotifyBlockMoved) {
        ++blockReports;
        if (onBlock) onBlock();
    }
}

// Records the code and tag but never counts blocks or runs onBlock.
void RecordingNotify::PostNotify(uint32_t, uint32_t code, uint32_t tag) {
    codes.push_back(code);
    lastTag = tag;
}

void RecordingNotify::SendReply(uint32_t, uint32_t code, const std::string& reply) {
    // The reply text is stored with its code. No tag is passed here, so lastTag is left alone.
    codes.push_back(code);
    replies.push_back(reply);
}

void RecordingNotify::PostTransferBytes(uint32_t bytes, uint32_t tag) {
    // Sums into a 64-bit counter.
    postedBytes += bytes;
    lastTag = tag;
}

void AimSession(CFtpSession& session, uint16_t port, const std::string& user, const std::string& password,
                bool passive) {
    session.Target().host = "127.0.0.1";
    session.Target().port = port;
    session.SetUser(user);
    session.SetPassword(password);
    // 5000 for each of the first three time-outs and 3 for the last, plus a 10-second reply
    // time-out.
    session.SetTimeouts(5000, 5000, 5000, 3);
    session.SetReplyTimeout(10000);
    session.SetFlag(kFtpPassive, passive);
}

// Each byte is the top 8 bits of a 32-bit linear congruential state advanced once per byte. The
// arithmetic wraps mod 2^32, so the same seed always gives the same bytes, and a different seed
// gives a different start.
std::string PatternBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    return out;
}

}  // namespace palomir::test
