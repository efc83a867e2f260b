#include "FtpTestServers.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace palomir::test {

namespace fs = std::filesystem;

namespace {

uint16_t ReadReadyPort(ChildProcess& process) {
    std::string line;
    if (!process.ReadLine(line, std::chrono::seconds(20))) return 0;
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "ready %u", &port) != 1) return 0;
    return uint16_t(port);
}

// Connects to 127.0.0.1:port and waits for the server's first bytes ("220").
bool AnswersOnPort(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[16] = {};
        ok = ::recv(fd, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "220";
        ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FakeFtpServer::FakeFtpServer(const std::string& scenarioJson) {
    const std::string script = SourceDir() + "/tests/ftp/fake_ftp_server.py";
    WriteFile(dir_ / "scenario.json", scenarioJson);
    if (process_.Start({PythonPath(), script, dir_ / "scenario.json", dir_ / "log"})) port_ = ReadReadyPort(process_);
}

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
    std::string Unavailable() const override {
        if (RunCommand({PythonPath(), "-c", "import pyftpdlib"}).exitCode != 0) return "python3-pyftpdlib is missing";
        return {};
    }
    bool Start() override {
        root_ = dir_ / "root/";
        fs::create_directories(root_);
        if (!process_.Start({PythonPath(), SourceDir() + "/tests/ftp/pyftpd_server.py", root_, kUser, kPassword})) {
            return false;
        }
        port_ = ReadReadyPort(process_);
        return port_ != 0;
    }
    void Adopt(const std::string&) const override {}
};

// vsftpd as the Debian package ships it, run in the foreground on a loopback port. Logins go
// through a PAM service of its own that admits the user "palomir" (any password) and maps it
// to the package's "ftp" account, chrooted to the test's root folder.
class VsftpdServer : public RealFtpServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/vsftpd";
    static constexpr const char* kPamService = "palomir-test-ftp";

    std::string Unavailable() const override {
        if (::access(kBinary, X_OK) != 0) return "vsftpd is not installed";
        if (::geteuid() != 0) return "vsftpd needs root for local-user logins";
        if (!Account()) return "no account to map FTP users to";
        return {};
    }

    bool Start() override {
        const passwd* account = Account();
        if (!account) return false;
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        guest_ = account->pw_name;
        if (!InstallPamService()) return false;
        ::chmod(dir_.path().c_str(), 0755);
        root_ = dir_ / "root/";
        fs::create_directories(root_);
        fs::create_directories(dir_ / "empty");
        Adopt(root_);
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreeLoopbackPort();
            WriteConfig();
            if (!process_.Start({kBinary, dir_ / "vsftpd.conf"})) return false;
            for (int i = 0; i < 100; ++i) {
                if (AnswersOnPort(port_)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            process_.Signal(SIGKILL);
            process_.Wait();
        }
        return false;
    }

    void Adopt(const std::string& path) const override {
        std::error_code ec;
        if (::chown(path.c_str(), uid_, gid_) != 0) return;
        if (fs::is_directory(path, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
                ::lchown(entry.path().c_str(), uid_, gid_);
            }
        }
    }

private:
    static const passwd* Account() {
        const passwd* account = ::getpwnam("ftp");
        return account ? account : ::getpwnam("nobody");
    }

    static bool InstallPamService() {
        const std::string path = std::string("/etc/pam.d/") + kPamService;
        const std::string content =
            "# Test logins of Palomir's FTP tests: user \"palomir\", any password.\n"
            "auth required pam_succeed_if.so quiet user = palomir\n"
            "auth required pam_permit.so\n"
            "account required pam_permit.so\n"
            "session required pam_permit.so\n";
        if (ReadFile(path) == content) return true;
        const std::string temp = path + ".tmp" + std::to_string(::getpid());
        WriteFile(temp, content);
        return ::rename(temp.c_str(), path.c_str()) == 0;
    }

    void WriteConfig() {
        std::ostringstream conf;
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
             << "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             << "anonymous_enable=NO\nlocal_enable=YES\nguest_enable=YES\nguest_username=" << guest_ << "\n"
             << "virtual_use_local_privs=YES\nwrite_enable=YES\nlocal_umask=022\nchmod_enable=YES\n"
             << "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=" << root_ << "\n"
             << "secure_chroot_dir=" << (dir_ / "empty") << "\npam_service_name=" << kPamService << "\n"
             << "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\nconnect_from_port_20=NO\n"
             << "xferlog_enable=NO\nsyslog_enable=NO\nvsftpd_log_file=" << (dir_ / "vsftpd.log") << "\n"
             << "use_localtime=YES\nuserlist_enable=NO\ntcp_wrappers=NO\nmax_per_ip=0\nmax_clients=0\n";
        WriteFile(dir_ / "vsftpd.conf", conf.str());
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string guest_;
};

}  // namespace

std::unique_ptr<RealFtpServer> MakePyftpdlibServer() { return std::make_unique<PyftpdlibServer>(); }
std::unique_ptr<RealFtpServer> MakeVsftpdServer() { return std::make_unique<VsftpdServer>(); }

// ---------------------------------------------------------------------------------------------

void RecordingNotify::SendNotify(uint32_t, uint32_t code, uint32_t tag) {
    codes.push_back(code);
    lastTag = tag;
    if (code == kFtpNotifyBlockMoved) {
        ++blockReports;
        if (onBlock) onBlock();
    }
}

void RecordingNotify::SendReply(uint32_t, uint32_t code, const std::string& reply) {
    codes.push_back(code);
    replies.push_back(reply);
}

void RecordingNotify::PostTransferBytes(uint32_t, uint32_t bytes, uint32_t tag) {
    postedBytes += bytes;
    lastTag = tag;
}

void AimSession(CFtpSession& session, uint16_t port, const std::string& user, const std::string& password,
                bool passive) {
    session.Target().host = "127.0.0.1";
    session.Target().port = port;
    session.SetUser(user);
    session.SetPassword(password);
    session.SetTimeouts(5000, 5000, 5000, 3);
    session.SetReplyTimeout(10000);
    session.SetFlag(kFtpPassive, passive);
}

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
