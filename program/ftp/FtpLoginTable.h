// The login sequences of the nine FTP firewall kinds: which command each step sends and which
// step follows a 2xx or a 3xx reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace palomir {

// The commands a login step can send (the operand follows after one blank).
enum class FtpLoginAction {
    kUser,                   // A0:  USER user
    kPass,                   // A1:  PASS password
    kAcct,                   // A2:  ACCT account
    kFireUser,               // A3:  USER firewall-user
    kFirePass,               // A4:  PASS firewall-password
    kSiteHost,               // A5:  SITE host
    kUserAtHost,             // A6:  USER user@host
    kOpenHost,               // A7:  OPEN host
    kFireUserAtHost,         // A8:  USER firewall-user@host
    kUserAtHostFireUser,     // A9:  USER user@host firewall-user
    kUserAtFireUserAtHost,   // A10: USER user@firewall-user@host
    kPassAtFirePass,         // A11: PASS password@firewall-password
};

// Where a login goes after a reply: the index of the next step, or the end.
inline constexpr int kLoginDone = -1;
inline constexpr int kLoginFail = -2;

struct FtpLoginStep {
    FtpLoginAction action;
    int after2xx;  // next step index, kLoginDone or kLoginFail
    int after3xx;
};

// The steps of a firewall kind (0 to 8), step 0 first; null (and count 0) for any other kind.
const FtpLoginStep* FtpLoginSteps(uint32_t kind, size_t& count);

// What the login commands are made of. `host` is the server as the commands name it: the
// host, and ":port" when the port is not 21.
struct FtpLoginValues {
    std::string user;
    std::string password;
    std::string account;
    std::string fireUser;
    std::string firePassword;
    std::string host;
};

// The command of a login step, without the line end.
std::string FtpLoginCommand(FtpLoginAction action, const FtpLoginValues& values);

// `host` as the login commands name a server on `port` (0 meaning 21): ":port" is added when the
// port is not 21, unless the host already ends with exactly that text.
std::string FtpLoginHost(const std::string& host, int port);

}  // namespace palomir
