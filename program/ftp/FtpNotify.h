// Where an FTP session reports to. The app core routes these to its message window; the command
// line prints them; tests record them. Two kinds of delivery, as with window messages:
// - sent: synchronous; the session waits until the receiver has handled the report, so the
//   receiver may change the session's byte range meanwhile (and must not wait for the worker);
// - posted: queued; the session goes on at once.
#pragma once

#include <cstdint>
#include <string>

namespace palomir {

// Notification codes (the first parameter of the receiver's message; the second is the
// session's notification tag, or the reply text for code 19).
inline constexpr uint32_t kFtpNotifyBlockMoved = 8;  // one more data block of a transfer (sent)
inline constexpr uint32_t kFtpNotifyReply = 19;      // a server reply arrived (sent, with the text)

// The message that carries moved bytes (WM_TRANSFER_BYTES, WM_USER + 100): posted after every
// socket block, with the byte count and the tag.
inline constexpr uint32_t kFtpTransferBytesMessage = 0x400 + 100;

class FtpNotifyTarget {
public:
    virtual ~FtpNotifyTarget() = default;

    // Sent: `message` with `code` and `tag`; returns when the receiver has handled it.
    virtual void SendNotify(uint32_t message, uint32_t code, uint32_t tag) = 0;
    // Sent: `message` with code 19 and the complete reply text, valid only during the call.
    virtual void SendReply(uint32_t message, uint32_t code, const std::string& reply) = 0;
    // Posted: kFtpTransferBytesMessage with the byte count of one socket block and the tag.
    virtual void PostTransferBytes(uint32_t message, uint32_t bytes, uint32_t tag) = 0;
};

}  // namespace palomir
