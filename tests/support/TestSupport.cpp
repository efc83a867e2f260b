/*
 * Implements the test helpers: a temporary folder that removes itself, whole-file reads and
 * writes, and two ways to run a program without a shell. RunCommand forks, connects pipes to the
 * child's stdin and stdout, then uses poll to write the input and read the output together until
 * the output ends, and finally reaps the child. ChildProcess leaves the child running and hands
 * out its stdout line by line through a buffer; Wait or the destructor reaps it. Both share the
 * argv builder, the environment edits made in the child, and the status decoding. FreeLoopbackPort
 * asks the kernel for a loopback port and releases it at once.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace palomir::test {

namespace fs = std::filesystem;

// Uses $TMPDIR unless it is unset or empty, else /tmp. mkdtemp rewrites the trailing XXXXXX in
// place, so the pattern is copied into a writable, NUL-terminated buffer first.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/palomir-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Throws rather than leaving path_ empty, so no test runs against a bogus folder.
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // The trailing "/" lets operator/ append a relative name directly: path
    // "/tmp/palomir-test-abc123/" plus "a.txt".
    path_ = std::string(buf.data()) + "/";
}

// Uses only the error_code overloads, so a failure ends the cleanup quietly instead of throwing
// from a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that tests that remove permissions still clean up.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Each entry is made 0700 before the iterator descends into it, so a folder a test made
        // unreadable can still be entered. Links are skipped because chmod would follow them to
        // targets outside the folder.
        if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
}

// A missing or unreadable file reads as "", the same as an empty file; use FileExists to tell them
// apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const fs::path p(path);
    // create_directories throws on failure; errors from the write itself are not reported.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st{};
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// These return compile-time macro strings.
std::string SourceDir() { return PALOMIR_SOURCE_DIR; }
std::string PythonPath() { return PALOMIR_TEST_PYTHON; }
std::string CliPath() { return PALOMIR_CLI_PATH; }

namespace {

// The pointers point into the caller's strings and stay valid only while argv lives. execvp needs
// the trailing nullptr and does not write through the pointers.
std::vector<char*> MakeArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal maps to 128 plus its number, as shells report it: SIGKILL (9) gives 137. Any other
    // status gives -1.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// An entry without "=" unsets that name, and "NAME=" sets it to empty. The split is at the first
// "=", so "A=b=c" sets A to "b=c". It is called only in a forked child, so the test process's
// environment is unchanged.
void ApplyEnv(const std::vector<std::string>& extraEnv) {
    for (const auto& kv : extraEnv) {
        const auto eq = kv.find('=');
        if (eq == std::string::npos) ::unsetenv(kv.c_str());
        else ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input, bool mergeStderr,
                         const std::vector<std::string>& extraEnv) {
    CommandResult result;
    int inPipe[2], outPipe[2];
    // If creating a pipe fails, the result is exitCode -1 with empty output.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    // dup2 clears O_CLOEXEC on the new descriptors 0, 1 and 2, so they survive exec. The original
    // pipe descriptors close at exec.
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        // Without the merge, stderr is inherited from the test process.
        if (mergeStderr) ::dup2(outPipe[1], 2);
        ApplyEnv(extraEnv);
        auto args = MakeArgv(argv);
        ::execvp(args[0], args.data());
        // 127 is the shell's code for a command that could not be run. _exit skips the atexit
        // handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // Feed the input and read the output together so that neither side blocks.
    size_t written = 0;
    // The parent has just closed its copy of the write end of outPipe. Without that, the read
    // below would never see end of file.
    int inFd = inPipe[1];
    // With no input, stdin closes at once, so a child that reads it gets end of file and does not
    // wait.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    char buf[65536];
    for (;;) {
        // Once stdin is closed, inFd is -1 and only the output is polled. There is no timeout: the
        // loop ends only when every holder of the output's write end has closed it.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (::poll(fds, inFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        // POLLERR and POLLHUP also trigger a write, so a reader that has gone makes the write fail
        // and stdin gets closed.
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += size_t(n);
            // Partial writes advance `written`. Completion or an error closes stdin so that the
            // child sees end of file.
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(outPipe[0], buf, sizeof buf);
            // A read of 0 means end of file: the child and any processes it left holding stdout
            // have all exited.
            if (n <= 0) break;
            result.output.append(buf, size_t(n));
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(outPipe[0]);
    int status = 0;
    // Retries a wait that a signal interrupted.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = DecodeStatus(status);
    return result;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'. An empty string becomes ''.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Wait reaps the killed child so that no zombie is left. The stdout pipe is closed even after an
// earlier Wait.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        // stdin comes from /dev/null, so a child that reads it gets end of file at once. stderr
        // stays the test's stderr.
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ApplyEnv(extraEnv);
        auto args = MakeArgv(argv);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    ::close(outPipe[1]);
    pid_ = pid;
    stdoutFd_ = outPipe[0];
    return true;
}

// Lines already buffered come first. Example: pending_ "ok\r\nnext" yields "ok", and "next" stays
// buffered. A final line without "\n" is never returned. The result is false on timeout, end of
// file, a read error or a closed descriptor.
bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, nl + 1);
            return true;
        }
        // The remaining time is recomputed on every pass, so all reads together stay within one
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stdoutFd_ < 0) return false;
        pollfd fd{stdoutFd_, POLLIN, 0};
        const int r = ::poll(&fd, 1, int(left.count()));
        // An interrupted poll retries with the time that is left.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, size_t(n));
    }
}

void ChildProcess::Signal(int sig) {
    // After Wait, pid_ is -1, so this does nothing.
    if (pid_ > 0) ::kill(pid_, sig);
}

// Returns -1 if the child was never started or was already reaped. Clearing pid_ keeps the
// destructor and later calls from touching a reaped pid that the system may have reused.
int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return DecodeStatus(status);
}

// Binding to port 0 lets the kernel choose a port, which getsockname then reports. The socket is
// closed before returning, so another process may take the port first. A failed bind returns 0.
uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace palomir::test
