// Reading from a loopback peer that sends as fast as it can: lines through GetStringEx and
// blocks through Receive, both through the socket's ring buffer.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tavrin/ExSocket.h"

namespace {

// A loopback listener whose one connection receives `pattern` over and over until it closes.
class Streamer {
public:
    // The listener binds port 0 on loopback, so the kernel picks a free port, which getsockname
    // reads back. The thread accepts a single connection and resends the pattern until send fails,
    // which happens once the client has closed. MSG_NOSIGNAL turns a send on a closed peer into an
    // error instead of a signal.
    explicit Streamer(std::string pattern) : pattern_(std::move(pattern)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 1);
        socklen_t length = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            while (fd >= 0 && ::send(fd, pattern_.data(), pattern_.size(), MSG_NOSIGNAL) > 0) {
            }
            if (fd >= 0) ::close(fd);
        });
    }
    // The join returns only after the sender thread ends, and that needs the client socket to be
    // closed first. This is why each benchmark closes its socket in an inner scope before the
    // Streamer is destroyed.
    ~Streamer() {
        thread_.join();
        ::close(listen_);
    }
    uint16_t port() const { return port_; }

private:
    std::string pattern_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Lines are appended until the text reaches 64 KiB, so the last line can cross that mark. Each
// line ends in CR LF.
std::string Lines() {
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; ++i) text += "250-a line of a typical reply, number " + std::to_string(i) + "\r\n";
    return text;
}

// Each iteration reads one line, and a return of 0 counts as success. The byte count adds 2 per
// line for the CR LF ending on top of the strlen of the returned text.
void BM_GetStringEx(benchmark::State& state) {
    Streamer streamer(Lines());
    {
        tavrin::CExSocket socket;
        if (!socket.Create() || !socket.Connect("127.0.0.1", streamer.port(), 5000)) {
            state.SkipWithError("connect failed");
            return;
        }
        char line[1024];
        int64_t bytes = 0;
        for (auto _ : state) {
            int status = 0;
            if (socket.GetStringEx(line, sizeof line, status, 5000) != 0) {
                state.SkipWithError("read failed");
                break;
            }
            bytes += int64_t(std::strlen(line)) + 2;
        }
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(bytes);
    }
}
BENCHMARK(BM_GetStringEx);

void BM_ReceiveBlocks(benchmark::State& state) {
    Streamer streamer(std::string(64 * 1024, 'b'));
    {
        tavrin::CExSocket socket;
        if (!socket.Create() || !socket.Connect("127.0.0.1", streamer.port(), 5000)) {
            state.SkipWithError("connect failed");
            return;
        }
        // The block matches the socket's ring buffer size. Each iteration takes whatever one
        // Receive returns, and a result of zero or less within the 5000 timeout ends the run as a
        // failure.
        char block[tavrin::kSocketBufferSize];
        int64_t bytes = 0;
        for (auto _ : state) {
            int events = 0;
            const int n = socket.Receive(block, sizeof block, 5000, events);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            bytes += n;
        }
        state.SetBytesProcessed(bytes);
    }
}
BENCHMARK(BM_ReceiveBlocks);

}  // namespace

BENCHMARK_MAIN();
