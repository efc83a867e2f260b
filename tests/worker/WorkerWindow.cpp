/*
 * Drives an FTP worker from the test thread and records its reports: handlers on the message
 * window log each code with its sender and add up transferred bytes. RunJob clears the log, hands
 * the worker a job and pumps until its ending code arrives.
 */
#include "WorkerWindow.h"

#include <algorithm>

namespace palomir::test {

namespace {
// Bound on each pump; PumpUntilCode returns false if it passes before the code arrives.
constexpr std::chrono::seconds kJobBound{60};
}

WorkerWindow::WorkerWindow() {
    window.SetHandler(kMessage, [this](app::WPARAM code, app::LPARAM sender) -> app::LRESULT {
        codes.push_back(uint32_t(code));
        senders.push_back(uint32_t(sender));
        if (onCode) onCode(uint32_t(code));
        return 0;
    });
    window.SetHandler(app::WM_TRANSFER_BYTES, [this](app::WPARAM bytes, app::LPARAM) -> app::LRESULT {
        // RunJob never clears this, so it sums bytes across every job.
        movedBytes += bytes;
        return 0;
    });
}

std::vector<uint32_t> WorkerWindow::Steps() const {
    std::vector<uint32_t> steps;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(steps),
                 [](uint32_t code) { return code != kFtpNotifyBlockMoved; });
    return steps;
}

int WorkerWindow::CountOf(uint32_t code) const { return int(std::count(codes.begin(), codes.end(), code)); }

bool WorkerWindow::RunJob(CFtpThread& worker, uint32_t job) {
    codes.clear();
    senders.clear();
    worker.SetJob(job);
    // A live worker thread is reused rather than started again.
    if (worker.IsAlive()) worker.Run();
    else worker.Start();
    return PumpUntilCode((job & kFtpJobLogout) ? kFtpNotifyLoggedOut : kFtpNotifyJobEnded);
}

bool WorkerWindow::PumpUntilCode(uint32_t code, int seen) {
    // With seen = 2, this waits for a third report of code.
    return window.PumpUntil([&] { return CountOf(code) > seen; }, kJobBound) == app::WaitResult::Done;
}

std::unique_ptr<CFtpThread> MakeWorker(WorkerWindow& w, uint16_t port, const std::string& user,
                                       const std::string& password) {
    auto worker = std::make_unique<CFtpThread>();
    CFtpSession& session = worker->GetSession();
    session.SetTimeouts(5000, 5000, 5000, 3);
    session.SetReplyTimeout(10000);
    session.SetFlag(kFtpPassive, true);
    FtpItemRecord item;
    item.host = "127.0.0.1";
    item.port = port;
    worker->SetTargetItem(item, user, password);
    worker->SetNotifyWindow(&w.target, WorkerWindow::kMessage, true);
    return worker;
}

}  // namespace palomir::test
