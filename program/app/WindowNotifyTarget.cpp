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
    window_.PostMessage(WM_TRANSFER_BYTES, bytes, LPARAM(tag));
}

void CWindowNotifyTarget::AbandonWorker(uint32_t workerId) { window_.CutOffSender(workerId); }

}  // namespace palomir::app
