// Reading secrets (passwords) for the command line without ever taking them from argv, where
// other users of the machine could read them.
#pragma once

#include <optional>
#include <string>

namespace palomir::cli {

// Returns the value of the environment variable `envName` when it is set; otherwise, when stdin
// is a terminal, prompts with `prompt` on stderr and reads a line with echo off; otherwise reads
// one line from stdin. Returns nothing when no value could be read.
std::optional<std::string> ReadSecret(const std::string& prompt, const char* envName);

}  // namespace palomir::cli
