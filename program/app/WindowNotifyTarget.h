// The main window as the notify target of FTP sessions and workers: their reports become
// messages of the message window. Sent reports block the reporting worker until the window
// thread has handled them; posted ones (code 1, the moved bytes) do not.
//
// One object serves every worker of a window. A sent report names its worker (the CThread
// identifier of the reporting thread), so that AbandonWorker can cut one worker off when it is
// ended by force.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/MessageWindow.h"
#include "ftp/FtpNotify.h"

namespace palomir::app {

class CWindowNotifyTarget : public FtpNotifyTarget {
public:
    explicit CWindowNotifyTarget(CMessageWindow& window) : window_(window) {}

    // `message` with wParam `code` and lParam `tag`.
    void SendNotify(uint32_t message, uint32_t code, uint32_t tag) override;
    void PostNotify(uint32_t message, uint32_t code, uint32_t tag) override;
    // `message` with wParam 19 and lParam the reply (read it with ReplyTextOf in the handler).
    void SendReply(uint32_t message, uint32_t code, const std::string& reply) override;
    // WM_TRANSFER_BYTES with the byte count and the tag; bytes reported while an earlier
    // report still waits in the queue are added to it.
    void PostTransferBytes(uint32_t bytes, uint32_t tag) override;
    void AbandonWorker(uint32_t workerId) override;

private:
    CMessageWindow& window_;
    std::atomic<uint64_t> pendingBytes_{0};
    std::atomic<bool> bytesQueued_{false};
};

// The reply text of a code-19 message, valid only while its handler runs.
inline const std::string& ReplyTextOf(LPARAM lParam) {
    return *reinterpret_cast<const std::string*>(lParam);
}

}  // namespace palomir::app
