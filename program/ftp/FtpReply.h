// Reading the texts of FTP control replies: where a reply ends, its code, and the values that
// PASV, PWD and RETR replies carry. Pure functions on bytes from the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace palomir {

// Length of the first complete reply at the start of `buffered` (up to and including the line
// feed of its last line), or 0 while more bytes are needed. A reply is one line, or, when its
// first line starts with a code and "-", every line up to the first that starts with the same
// code followed by a blank or the line end. Empty lines before a reply belong to it.
size_t FtpReplyLength(std::string_view buffered);

// The three-digit code at the start of a reply (after empty lines), or 0 when there is none.
int FtpReplyCode(std::string_view reply);

// The data address of a "227" reply: six comma-separated numbers between the first "(" and the
// first ")": four address bytes, then the port's high and low byte. False when they are missing
// or out of range.
bool ParsePasvReply(std::string_view reply, std::string& host, uint16_t& port);

// The folder of a "257" reply to PWD: the text between the first double quote and the closing
// one, with doubled quotes inside taken as one; without quotes, the first word after the code.
// Empty for any other reply.
std::string ParsePwdReply(std::string_view reply);

// The size a RETR reply announces, as in "150 Opening ... (1234 bytes)": the number after the
// first "(" up to the next blank. False without "(" or without that blank.
bool ParseRetrReplySize(std::string_view reply, uint64_t& size);

}  // namespace palomir
