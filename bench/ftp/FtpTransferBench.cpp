// Moves one file over FTP with CFtpSession and prints the throughput.
//
// ftp_transfer_bench PORT USER get|put REMOTE LOCAL [BLOCK_BYTES] [active]
//
// The server is 127.0.0.1:PORT; the password comes from $PALOMIR_FTP_PASSWORD. Every block is
// reported to a progress target (the sent block report and the posted byte count), as the
// program's workers have it.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftp/FtpSession.h"

namespace {

// The target counts each sent block report and sums the byte counts that are posted. It ignores
// the other notifications. Only `blocks` appears in the final printout.
class CountingTarget : public palomir::FtpNotifyTarget {
public:
    void SendNotify(uint32_t, uint32_t, uint32_t) override { ++blocks; }
    void PostNotify(uint32_t, uint32_t, uint32_t) override {}
    void SendReply(uint32_t, uint32_t, const std::string&) override {}
    void PostTransferBytes(uint32_t bytes, uint32_t) override { posted += bytes; }
    uint64_t blocks = 0;
    uint64_t posted = 0;
};

}  // namespace

// Only Transfer is timed. Login, the SIZE query and Logout fall outside the measured span, so the
// rate reflects just the data movement.
int main(int argc, char** argv) {
    using namespace palomir;
    // Fewer than the five required arguments prints usage and exits with 2. Every later failure
    // exits with 1.
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PORT USER get|put REMOTE LOCAL [BLOCK_BYTES] [active]\n", argv[0]);
        return 2;
    }
    const bool download = std::string(argv[3]) == "get";
    const char* password = std::getenv("PALOMIR_FTP_PASSWORD");
    CFtpSession session;
    session.Target().host = "127.0.0.1";
    session.Target().port = std::atoi(argv[1]);
    session.SetUser(argv[2]);
    session.SetPassword(password ? password : "");
    // Passive mode is the default. Only an eighth argument equal to exactly "active" turns it off.
    session.SetFlag(kFtpPassive, !(argc > 7 && std::string(argv[7]) == "active"));
    // The block size is parsed in base 10. Without this argument the session keeps its own block
    // size.
    if (argc > 6) session.SetBlockSize(std::strtoull(argv[6], nullptr, 10));
    CountingTarget target;
    session.SetProgressWindow(&target, 0x415, true);
    if (!session.Login()) {
        std::fprintf(stderr, "login failed: %s\n", session.GetLastReply().c_str());
        return 1;
    }
    uint64_t size = 0;
    if (download) {
        // For a download, the remote size is asked for in binary mode, and the reply must carry
        // code 213. The number is read from the text after the three-digit code and its separator,
        // so "213 1048576" yields 1048576.
        if (!session.SendCommand("TYPE I") || !session.SendCommand(std::string("SIZE ") + argv[4]) ||
            session.GetReplyCode() != 213) {
            std::fprintf(stderr, "SIZE failed: %s\n", session.GetLastReply().c_str());
            return 1;
        }
        size = std::strtoull(session.GetLastReply().c_str() + 4, nullptr, 10);
    } else {
        struct stat st {};
        // For an upload the size comes from the local file. A failed stat exits without any
        // message.
        if (::stat(argv[5], &st) != 0) return 1;
        size = uint64_t(st.st_size);
    }
    session.Target().name = argv[4];
    session.Target().SetSize(size);
    session.SetLocalFile(argv[5]);
    session.SetFlag(kFtpDownload, download);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = session.Transfer();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session.Logout();
    if (!ok) {
        std::fprintf(stderr, "transfer failed: %s\n", session.GetErrorText().c_str());
        return 1;
    }
    // MB/s here means 1e6 bytes per second. For example, 104857600 bytes in 2.000 s prints 52.4
    // MB/s.
    std::printf("%s %llu bytes, block %zu: %.3f s, %.1f MB/s, %llu block reports\n", download ? "get" : "put",
                static_cast<unsigned long long>(session.GetBytesMoved()), session.GetBlockSize(), seconds,
                session.GetBytesMoved() / seconds / 1e6, static_cast<unsigned long long>(target.blocks));
    return 0;
}
