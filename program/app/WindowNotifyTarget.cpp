#include "app/WindowNotifyTarget.h"

#include "tavrin/Thread.h"

namespace palomir::app {

void CWindowNotifyTarget::SendNotify(uint32_t message, uint32_t code, uint32_t tag) {
    window_.SendMessage(message, code, LPARAM(tag), tavrin::CThread::GetCurrentID());
}

void CWindowNotifyTarget::PostNotify(uint32_t message, uint32_t code, uint32_t tag) {
    window_.PostMessage(message, code, LPARAM(tag));
}

void CWindowNotifyTarget::SendReply(uint32_t message, uint32_t code, const std::string& reply) {
    window_.SendMessage(message, code, reinterpret_cast<LPARAM>(&reply), tavrin::CThread::GetCurrentID());
}

void CWindowNotifyTarget::PostTransferBytes(uint32_t bytes, uint32_t tag) {
    pendingBytes_ += bytes;
    // While a delivery is queued, it takes these bytes along: one message then stands for many
    // blocks (and control replies), and the window thread is not woken for each of them.
    if (bytesQueued_.exchange(true)) return;
    window_.PostCall([this, tag] {
        bytesQueued_ = false;
        window_.SendMessage(WM_TRANSFER_BYTES, pendingBytes_.exchange(0), LPARAM(tag));
    });
}

void CWindowNotifyTarget::AbandonWorker(uint32_t workerId) { window_.CutOffSender(workerId); }

}  // namespace palomir::app
