/*
 * Reads a secret from an environment variable, or else one line of standard input, turning
 * terminal echo off while it is typed and restoring the saved settings afterwards.
 */
#include "Secret.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace palomir::cli {

std::optional<std::string> ReadSecret(const std::string& prompt, const char* envName) {
    if (envName) {
        // A variable that is set but empty yields an empty string, not nothing.
        if (const char* value = std::getenv(envName)) return std::string(value);
    }
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!ok) return std::nullopt;
    // A line that ends in CRLF loses its '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace palomir::cli
