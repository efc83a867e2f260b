// The window side of the FTP worker tests: the test's thread owns a message window and records
// every report of the workers that report to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MessageWindow.h"
#include "app/WindowNotifyTarget.h"
#include "ftp/FtpThread.h"

namespace palomir::test {

class WorkerWindow {
public:
    static constexpr app::UINT kMessage = app::WM_SYNC_NOTIFY;

    WorkerWindow();

    app::CMessageWindow window;
    app::CWindowNotifyTarget target{window};
    std::vector<uint32_t> codes;     // every code of kMessage, in order
    std::vector<uint32_t> senders;   // the second parameter of each
    uint64_t movedBytes = 0;         // WM_TRANSFER_BYTES
    // Runs inside the handler of each code (the worker waits meanwhile for a sent one).
    std::function<void(uint32_t code)> onCode;

    // The codes without the block reports (8).
    std::vector<uint32_t> Steps() const;
    int CountOf(uint32_t code) const;

    // Forgets the recorded codes, sets `job`, starts the worker (or runs it when its thread is
    // alive) and pumps until it reported the end of the job: 21, or 28 for a logout job.
    bool RunJob(CFtpThread& worker, uint32_t job);
    // Pumps until `code` was reported (again, after `seen` earlier ones).
    bool PumpUntilCode(uint32_t code, int seen = 0);
};

// A worker reporting to `w`, aimed at 127.0.0.1:port as `user` with short time-outs.
std::unique_ptr<CFtpThread> MakeWorker(WorkerWindow& w, uint16_t port, const std::string& user = "palomir",
                                       const std::string& password = "secret");

}  // namespace palomir::test
