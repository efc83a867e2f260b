// Texts and small helpers shared by the parts of CFtpSession.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace palomir::ftp_detail {

// The last reply a data command gets when its reply timed out.
inline constexpr const char* kDataTimeoutReply = "425 Palomir Can't build data connection: Operation timed out";

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The command as error texts show it: passwords and accounts masked.
std::string ShownCommand(const std::string& command);

// The system's description of an error number.
std::string SystemErrorText(int error);

}  // namespace palomir::ftp_detail
