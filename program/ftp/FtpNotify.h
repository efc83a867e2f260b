// Where an FTP session and an FTP worker report to. The app core routes these to its message
// window; the command line prints them; tests record them. Two kinds of delivery, as with window
// messages:
// - sent: synchronous; the reporter waits until the receiver has handled the report, so the
//   receiver may change the worker's job or the session's byte range meanwhile (and must not
//   wait for the worker);
// - posted: queued; the reporter goes on at once.
#pragma once

#include <cstdint>
#include <string>

namespace palomir {

// Notification codes: the first parameter of the receiver's message; the second is the
// reporter's notification tag (the worker's thread identifier), or the reply text for code 19.
// Codes 8 and 19 come from the session, the others from the worker (CFtpThread).
inline constexpr uint32_t kFtpNotifyConnecting = 1;       // posted before a login
inline constexpr uint32_t kFtpNotifyLoginFailed = 2;
inline constexpr uint32_t kFtpNotifyLoggedIn = 3;
inline constexpr uint32_t kFtpNotifyFolderFailed = 4;
inline constexpr uint32_t kFtpNotifyFolderDone = 5;
inline constexpr uint32_t kFtpNotifyTransferFailed = 6;
inline constexpr uint32_t kFtpNotifyTransferDone = 7;
inline constexpr uint32_t kFtpNotifyBlockMoved = 8;       // one more data block of a transfer
inline constexpr uint32_t kFtpNotifyCommandFailed = 9;
inline constexpr uint32_t kFtpNotifyCommandDone = 10;
inline constexpr uint32_t kFtpNotifyRenameFailed = 11;    // one per item
inline constexpr uint32_t kFtpNotifyRenameDone = 12;
inline constexpr uint32_t kFtpNotifyMkdFailed = 13;
inline constexpr uint32_t kFtpNotifyMkdDone = 14;
inline constexpr uint32_t kFtpNotifyDeleteFailed = 15;    // one per item
inline constexpr uint32_t kFtpNotifyDeleteDone = 16;
inline constexpr uint32_t kFtpNotifyListDone = 17;        // listing or probe done
inline constexpr uint32_t kFtpNotifyListFailed = 18;
inline constexpr uint32_t kFtpNotifyReply = 19;           // a server reply, with its text
inline constexpr uint32_t kFtpNotifyJobEnded = 21;
inline constexpr uint32_t kFtpNotifyLoggedOut = 28;

class FtpNotifyTarget {
public:
    virtual ~FtpNotifyTarget() = default;

    // Sent: `message` with `code` and `tag`; returns when the receiver has handled it.
    virtual void SendNotify(uint32_t message, uint32_t code, uint32_t tag) = 0;
    // Posted: `message` with `code` and `tag`.
    virtual void PostNotify(uint32_t message, uint32_t code, uint32_t tag) = 0;
    // Sent: `message` with code 19 and the complete reply text, valid only during the call.
    virtual void SendReply(uint32_t message, uint32_t code, const std::string& reply) = 0;
    // Posted after every socket block of a transfer: the byte count and the tag. The receiver
    // chooses the message that carries them (the main window's WM_TRANSFER_BYTES).
    virtual void PostTransferBytes(uint32_t bytes, uint32_t tag) = 0;
    // The worker thread with this identifier is being ended by force: from now on its sent
    // reports, the one it may be blocked in and every later one, return at once unhandled, so
    // that whoever ends it does not wait for ever on a worker that waits for the receiver.
    // A receiver that never blocks a sender needs nothing here.
    virtual void AbandonWorker(uint32_t /*workerId*/) {}
};

}  // namespace palomir
