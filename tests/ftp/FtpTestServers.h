// FTP servers for the tests, each started on a loopback port and stopped on destruction: the
// scripted fake server, pyftpdlib and vsftpd. Plus a notification target that records reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/FtpNotify.h"
#include "ftp/FtpSession.h"
#include "support/TestSupport.h"

namespace palomir::test {

// tests/ftp/fake_ftp_server.py with one scenario (a JSON object, see the script).
class FakeFtpServer {
public:
    explicit FakeFtpServer(const std::string& scenarioJson);
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Every command line received so far, in order, over all connections.
    std::vector<std::string> Commands() const;
    // The server-side address of every data connection.
    std::vector<std::string> DataAddresses() const;

private:
    std::vector<std::string> LogLines(const std::string& prefix) const;

    TempDir dir_;
    ChildProcess process_;
    uint16_t port_ = 0;
};

// A real server of one kind, serving `root()` to user "palomir" with password "secret".
class RealFtpServer {
public:
    virtual ~RealFtpServer() = default;
    virtual bool Start() = 0;
    // Why the server cannot run here (empty when it can).
    virtual std::string Unavailable() const = 0;
    uint16_t port() const { return port_; }
    const std::string& root() const { return root_; }
    // Makes a file or folder created by the test usable (writable) by the server.
    virtual void Adopt(const std::string& path) const = 0;

    static constexpr const char* kUser = "palomir";
    static constexpr const char* kPassword = "secret";

protected:
    TempDir dir_;
    ChildProcess process_;
    std::string root_;
    uint16_t port_ = 0;
};

// Options of the pyftpdlib server (tests/ftp/pyftpd_server.py).
struct PyftpdlibOptions {
    std::string logFile;    // "CONNECT" per control connection, "CMD <line>" per command
    uint64_t throttle = 0;  // bytes per second on each data connection (0: no limit)
    std::string dropStor;   // "NAME:BYTES": the first upload of NAME is cut off after BYTES
    double storedDelay = 0; // seconds before the reply that confirms an upload
};

std::unique_ptr<RealFtpServer> MakePyftpdlibServer();
std::unique_ptr<RealFtpServer> MakePyftpdlibServer(const PyftpdlibOptions& options);
std::unique_ptr<RealFtpServer> MakeVsftpdServer();

// Records what a session reports; `onBlock` runs at every block report (code 8).
class RecordingNotify : public FtpNotifyTarget {
public:
    void SendNotify(uint32_t message, uint32_t code, uint32_t tag) override;
    void PostNotify(uint32_t message, uint32_t code, uint32_t tag) override;
    void SendReply(uint32_t message, uint32_t code, const std::string& reply) override;
    void PostTransferBytes(uint32_t bytes, uint32_t tag) override;

    std::vector<uint32_t> codes;
    std::vector<std::string> replies;
    uint64_t postedBytes = 0;
    int blockReports = 0;
    uint32_t lastTag = 0;
    std::function<void()> onBlock;
};

// A session aimed at 127.0.0.1:port with user and password and short time-outs.
void AimSession(CFtpSession& session, uint16_t port, const std::string& user = "palomir",
                const std::string& password = "secret", bool passive = true);

// `size` bytes of a fixed pattern that differs at every offset of a block.
std::string PatternBytes(size_t size, unsigned seed = 1);

}  // namespace palomir::test
