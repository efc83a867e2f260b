// Helpers shared by the tests: temporary folders, files, child processes and loopback ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace palomir::test {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, ending with "/".
    const std::string& path() const { return path_; }
    // path() + relative.
    std::string operator/(const std::string& relative) const { return path_ + relative; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
// Writes (replacing) a file, creating its parent folders.
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The source tree (for fixtures and test scripts) and Debian's python3.
std::string SourceDir();
std::string PythonPath();
// The palomir-cli executable of this build.
std::string CliPath();

struct CommandResult {
    int exitCode = -1;   // exit status, or 128 + signal
    std::string output;  // stdout (and stderr when merged)
};

// Runs argv[0] with the arguments (no shell), feeding `input` to stdin; stdout is captured,
// stderr too when `mergeStderr`.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         bool mergeStderr = true, const std::vector<std::string>& extraEnv = {});

// Quotes a string for /bin/sh.
std::string ShellQuote(const std::string& text);

// A child process started without a shell; killed (SIGKILL) and reaped on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv; its stdout is readable through ReadLine, stderr goes to the test's stderr.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    // Reads one line of the child's stdout (without the line end); false on end or time-out.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends a signal; Wait reaps the child and returns its status as RunCommand does.
    void Signal(int sig);
    int Wait();
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;
};

// A loopback TCP port that was free a moment ago.
uint16_t FreeLoopbackPort();

}  // namespace palomir::test
