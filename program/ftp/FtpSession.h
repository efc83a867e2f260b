// CFtpSession: the FTP protocol engine. One object holds one control connection to one server,
// logs in (directly or through one of nine kinds of FTP firewall), sends commands and reads
// replies, walks remote folders relative to the login folder, and runs the data connections:
// file transfers with resume, listings, size probes and recursive deletes.
//
// A session is driven by one worker thread. Another thread may only set the abort bit
// (kFtpAbort) at any time: the running step then fails, and every later command is refused
// until the next Login.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpItemRecord.h"
#include "ftp/FtpNotify.h"

namespace palomir {

// Flag bits of a session.
enum FtpSessionFlag : uint32_t {
    kFtpAbort = 0x0001,           // abort requested: no further command, transfer loops stop
    kFtpKeepTempName = 0x0004,    // leave a completed download under its ".wtp" name
    kFtpTextMode = 0x0008,        // TYPE A (network ASCII) instead of TYPE I
    kFtpTimedOut = 0x0010,        // the last wait ran out of time
    kFtpDataOpen = 0x0020,        // data connection open (inside transfers and listings)
    kFtpLoggedIn = 0x0040,
    kFtpReportReplies = 0x0080,   // report every reply to the reply target
    kFtpReportProgress = 0x0100,  // report blocks and bytes to the progress target
    kFtpPassive = 0x0200,         // PASV data connections instead of PORT
    kFtpTempFile = 0x0400,        // downloads go through a ".wtp" file
    kFtpDownload = 0x1000,        // the transfer is a download (RETR); clear: upload (STOR)
    kFtpCreateFolders = 0x2000,   // create missing remote folders on the way (MKD)
};

// Event bits that ReceiveBlock and SendBlock report.
enum FtpSocketEvent : uint32_t {
    kFtpEventRead = 1,
    kFtpEventWrite = 2,
    kFtpEventClose = 32,
};

// A local network that is reached without the firewall: an IPv4 address and mask, bytes in
// network order.
struct FtpBypassEntry {
    uint8_t address[4] = {};
    uint8_t mask[4] = {};
};

class CFtpDataConnection;

class CFtpSession {
public:
    static constexpr uint32_t kDefaultFlags = kFtpTempFile | kFtpDownload;
    static constexpr int kMaxBypassEntries = 10;
    // Last error of a local file failure.
    static constexpr int kLocalFileError = 1005;
    // Data blocks of transfers; one progress report goes out per block. 4096-byte blocks cost
    // a third to a half of the throughput on fast links (four times the system calls of curl's
    // 16 KiB); 256 KiB keeps up with the fastest peers while a slow link still reports often,
    // as a block is whatever one receive brings.
    static constexpr size_t kDefaultBlockSize = 256 * 1024;
    // Longest reply and longest listing accepted before the server is taken as broken.
    static constexpr size_t kMaxReplySize = 256 * 1024;
    static constexpr size_t kDefaultMaxListingSize = 64 * 1024 * 1024;

    CFtpSession();
    ~CFtpSession();
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    // --- Control connection and login ---------------------------------------------------

    // Connects to the target host (directly or through the firewall) and logs in.
    bool Login();
    // Sends QUIT when logged in, forgets the current folder and closes the control connection.
    void Logout();
    // Sends the command set with SetCommand (CR LF appended) and reads the reply; true when a
    // reply was read, whatever its code.
    bool SendCommand();
    // Convenience: SetCommand(command), then SendCommand().
    bool SendCommand(const std::string& command);
    // Reads one complete reply into the last reply, the reply code and the reply class.
    bool ReadReply();
    // Whether the control connection still stands, without sending anything.
    bool IsConnectionAlive();
    // PWD: the server's current folder, or empty.
    std::string GetCurrentFolder();
    // Makes folder + "/" + subFolder (relative to the login folder; a leading "/" is ignored)
    // current, walking with CDUP and CWD; creates missing folders with kFtpCreateFolders.
    bool ChangeFolder(const std::string& folder, const std::string& subFolder);
    // ChangeFolder to the target's remote folder.
    bool ChangeToTargetFolder();

    // --- Data connections and transfers -------------------------------------------------

    // PASV and connect; a socket, or -1. The data connection goes to the control connection's
    // peer at the port the reply gives, unless SetUsePasvReplyAddress allows the reply's host.
    int OpenPassiveData();
    // Listens on an ephemeral port and sends PORT; the listening socket, or -1.
    int OpenListenSocket();
    // Accepts the server's connection on a listening socket (within the receive time-out); a
    // socket, or -1.
    int AcceptData(int listenSocket);
    // One receive of up to `size` bytes, waiting at most `waitMs` for data: the byte count, 0
    // when the peer closed (kFtpEventClose in `events`), -1 on failure or time-out.
    int32_t ReceiveBlock(int socket, char* buffer, size_t size, uint32_t waitMs, uint32_t* events = nullptr);
    // One send of up to `size` bytes, waiting at most `waitMs` until the socket takes data: the
    // byte count, or -1.
    int32_t SendBlock(int socket, const char* buffer, size_t size, uint32_t waitMs, uint32_t* events = nullptr);
    // Downloads (kFtpDownload) or uploads the target file from or to the local file, from the
    // start offset for the transfer length.
    bool Transfer();
    // LIST of the current folder into `listing`.
    bool List(std::string& listing);
    // The target file's size from the reply to a RETR without a data connection.
    bool ProbeFileSize();
    // Deletes everything inside the current folder, depth first.
    bool DeleteTree();
    // Start offset (sent with REST) and transfer length (0: to the end of the file).
    void SetRange(uint64_t startOffset, uint64_t length);
    uint64_t GetStartOffset() const { return startOffset_; }
    uint64_t GetTransferLength() const { return transferLength_; }
    // Bytes moved by the running (or last) transfer.
    uint64_t GetBytesMoved() const { return bytesMoved_; }

    // --- Settings -----------------------------------------------------------------------

    void SetFirewall(const FtpFirewallSettings* firewall) { firewall_ = firewall; }
    // Copies up to kMaxBypassEntries entries; a count of 0 empties the table.
    void SetBypassList(const FtpBypassEntry* entries, int count);
    // Each non-zero time-out (ms) replaces the stored one; the retry count is always stored.
    void SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs, uint32_t retries);
    // Reports replies (code 19) / transfer progress (code 8 and the moved bytes) to `target`
    // with `message`; enable false or a null target switches the reports off.
    void SetReplyWindow(FtpNotifyTarget* target, uint32_t message, bool enable);
    void SetProgressWindow(FtpNotifyTarget* target, uint32_t message, bool enable);
    void SetNotificationTag(uint32_t tag) { notificationTag_ = tag; }
    void SetCommand(const std::string& command) { command_ = command; }
    void SetFlag(uint32_t bits, bool on);
    bool TestFlag(uint32_t bits) const { return (flags_.load() & bits) != 0; }
    uint32_t GetFlags() const { return flags_.load(); }

    // Let the data connection go to the host a PASV reply names, for the rare server whose data
    // connections come from another address. Off by default: a reply naming any other host
    // could make the client connect wherever the server likes.
    void SetUsePasvReplyAddress(bool use) { usePasvReplyAddress_ = use; }
    // Size of the data blocks of transfers (at least 512 bytes).
    void SetBlockSize(size_t bytes);
    size_t GetBlockSize() const { return blockSize_; }
    // Largest listing accepted by List.
    void SetMaxListingSize(size_t bytes) { maxListingSize_ = bytes; }
    // Wait for a reply on the control connection (ms); 60000 unless changed.
    void SetReplyTimeout(uint32_t ms) { replyTimeout_ = ms; }

    // --- What the next operation is about -----------------------------------------------

    FtpItemRecord& Target() { return target_; }
    const FtpItemRecord& GetTarget() const { return target_; }
    void SetTarget(const FtpItemRecord& item) { target_ = item; }
    void SetUser(const std::string& user) { user_ = user; }
    void SetPassword(const std::string& password) { password_ = password; }
    const std::string& GetUser() const { return user_; }
    void SetLocalFile(const std::string& path) { localFile_ = path; }
    const std::string& GetLocalFile() const { return localFile_; }
    // The local name a transfer actually opened (the local file, or it + ".wtp").
    const std::string& GetOpenedFileName() const { return openedFileName_; }

    // --- Results ------------------------------------------------------------------------

    int GetReplyCode() const { return replyCode_; }
    int GetReplyClass() const { return replyClass_; }
    const std::string& GetLastReply() const { return lastReply_; }
    const std::string& GetErrorText() const { return errorText_; }
    int GetLastError() const { return lastError_; }
    bool IsLoggedIn() const { return TestFlag(kFtpLoggedIn); }
    bool TimedOut() const { return TestFlag(kFtpTimedOut); }
    int32_t GetLastBlockSize() const { return lastBlockSize_; }
    // The greeting and every login reply of the current connection.
    const std::string& GetTranscript() const { return transcript_; }
    // The folder the server reported at the first navigation after login, with a trailing "/".
    const std::string& GetHomeFolder() const { return homeFolder_; }
    // The current folder relative to the home folder: empty, or ending in "/".
    const std::string& GetRemoteFolder() const { return currentFolder_; }
    const std::string& GetConnectHost() const { return connectHost_; }
    uint32_t GetRetryCounter() const { return retryCounter_; }

private:
    // Control connection (FtpSession.cpp).
    bool ConnectControl(const std::string& host, uint16_t port);
    bool RunLoginTable(uint32_t kind, const std::string& loginHost);
    // Whether an IPv4 address (network byte order) lies in a network of the bypass table.
    bool IsBypassed(uint32_t address) const;
    bool ReadReplyWithin(uint32_t firstWaitMs);
    void CloseControl();
    // Reads the reply that ends a data command after a failed transfer or listing; when it does
    // not come, or the transfer was aborted, drops the connection so that the next job logs in
    // afresh instead of reading a stale reply.
    void SettleAfterFailedData();

    // Sockets (FtpSessionSocket.cpp).
    int WaitForSocket(int socket, short events, uint32_t waitMs, short& revents);
    int ConnectSocket(const std::string& host, uint16_t port, uint32_t waitMs);
    bool Resolve(const std::string& host, uint32_t& address);
    void ReportBytes(int32_t count);

    // Data connections (FtpSessionData.cpp).
    bool OpenDataConnection(CFtpDataConnection& connection, bool withErrorTexts);
    bool CompleteDataConnection(CFtpDataConnection& connection, bool withErrorTexts);
    int32_t ReceiveData(CFtpDataConnection& connection, char* buffer, size_t size, uint32_t waitMs,
                        uint32_t* events);
    int32_t SendData(CFtpDataConnection& connection, const char* buffer, size_t size, uint32_t waitMs);

    // Transfers (FtpSessionTransfer.cpp).
    bool OpenLocalFile(bool download, bool text);
    bool FailLocalFile(int error);
    bool DownloadLoop(CFtpDataConnection& connection, uint64_t start, uint64_t length, bool text);
    bool UploadLoop(CFtpDataConnection& connection, uint64_t start, uint64_t length, bool text);
    bool FinishDownloadName();
    void CloseLocalFile();

    // Listings and trees (FtpSessionList.cpp).
    bool DeleteTreeAt(int depth);

    uint32_t WaitAfterDataCommand() const;

    int32_t lastBlockSize_ = 0;
    std::string user_;
    std::string password_;
    std::string localFile_;
    std::string transcript_;
    FtpItemRecord target_;
    const FtpFirewallSettings* firewall_ = nullptr;
    std::string errorText_;
    int controlSocket_ = -1;
    std::string pendingReply_;  // bytes read past the end of the last reply
    int replyClass_ = 0;
    int lastError_ = 0;
    int replyCode_ = 0;
    uint32_t notificationTag_ = 0;
    FtpNotifyTarget* replyTarget_ = nullptr;
    uint32_t replyMessage_ = 0;
    FtpNotifyTarget* progressTarget_ = nullptr;
    uint32_t progressMessage_ = 0;
    int file_ = -1;
    std::string openedFileName_;
    std::string connectHost_;
    std::string command_;
    std::string homeFolder_;
    std::string currentFolder_;
    std::string lastReply_;
    int bypassCount_ = 0;
    uint32_t retryCounter_ = 0;
    FtpBypassEntry bypass_[kMaxBypassEntries];
    std::atomic<uint32_t> flags_{kDefaultFlags};
    uint64_t transferLength_ = 0;
    uint64_t startOffset_ = 0;
    uint64_t bytesMoved_ = 0;
    uint32_t receiveTimeout_ = 60000;
    uint32_t sendTimeout_ = 60000;
    uint32_t connectTimeout_ = 60000;
    uint32_t retries_ = 3;
    uint32_t replyTimeout_ = 60000;
    bool usePasvReplyAddress_ = false;
    size_t blockSize_ = kDefaultBlockSize;
    size_t maxListingSize_ = kDefaultMaxListingSize;
};

}  // namespace palomir
