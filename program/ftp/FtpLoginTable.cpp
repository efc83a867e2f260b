/*
 * Holds one login step table per FTP firewall kind, and builds the command text and host text each
 * step sends. A caller takes the table for a kind from FtpLoginSteps and sends FtpLoginCommand for
 * the current step. It then moves by the answer: the step's second value is where a 2xx answer
 * leads and its third where a 3xx answer leads, each either a step index, done or fail.
 */
#include "ftp/FtpLoginTable.h"

namespace palomir {

namespace {

using A = FtpLoginAction;
// These short names keep each table row readable.
constexpr int D = kLoginDone;
constexpr int F = kLoginFail;

// Step i of each table is state 3 x i of the firewall login table.
constexpr FtpLoginStep kKind0[] = {{A::kUser, D, 1}, {A::kPass, D, 2}, {A::kAcct, D, F}};
// Kind 1: a 2xx answer to SITE ends the login as failed; only 3xx continues.
constexpr FtpLoginStep kKind1[] = {{A::kFireUser, 2, 1}, {A::kFirePass, 2, F}, {A::kSiteHost, F, 3},
                                   {A::kUser, D, 4},     {A::kPass, D, 5},     {A::kAcct, D, F}};
// Kind 2 example: firewall USER, then firewall PASS on a 3xx answer. A 2xx answer to either leads
// to USER user@host, then PASS and ACCT on further 3xx answers.
constexpr FtpLoginStep kKind2[] = {{A::kFireUser, 2, 1}, {A::kFirePass, 2, F}, {A::kUserAtHost, D, 3},
                                   {A::kPass, D, 4},     {A::kAcct, D, F}};
// Both a 2xx and a 3xx answer to OPEN lead on to USER.
constexpr FtpLoginStep kKind3[] = {{A::kOpenHost, 1, 1}, {A::kUser, D, 2}, {A::kPass, D, 3}, {A::kAcct, D, F}};
constexpr FtpLoginStep kKind4[] = {{A::kFireUser, 2, 1}, {A::kFirePass, 2, F}, {A::kUser, D, 3},
                                   {A::kPass, D, 4},     {A::kAcct, D, F}};
constexpr FtpLoginStep kKind5[] = {{A::kUserAtHost, D, 1}, {A::kPass, D, 2}, {A::kAcct, D, F}};
constexpr FtpLoginStep kKind6[] = {{A::kFireUserAtHost, 2, 1}, {A::kFirePass, 2, F}, {A::kUser, D, 3},
                                   {A::kPass, D, 4},           {A::kAcct, D, F}};
// Kind 7: a 2xx answer to the combined USER ends the login as failed; only 3xx continues.
constexpr FtpLoginStep kKind7[] = {{A::kUserAtHostFireUser, F, 1}, {A::kPass, D, 2}, {A::kAcct, D, F}};
// Kind 8 sends the user and firewall user in one USER, and both passwords in one PASS.
constexpr FtpLoginStep kKind8[] = {{A::kUserAtFireUserAtHost, D, 1}, {A::kPassAtFirePass, D, 2}, {A::kAcct, D, F}};

struct Table {
    const FtpLoginStep* steps;
    size_t count;
};

// Takes the count from the array type, so a table's length cannot drift from its rows.
template <size_t N>
constexpr Table Of(const FtpLoginStep (&steps)[N]) {
    return {steps, N};
}

// Indexed by firewall kind, so this order must stay 0 to 8 as FtpFirewallSettings::Kind numbers
// them.
constexpr Table kTables[] = {Of(kKind0), Of(kKind1), Of(kKind2), Of(kKind3), Of(kKind4),
                             Of(kKind5), Of(kKind6), Of(kKind7), Of(kKind8)};

}  // namespace

// For a kind past the table, count is set to 0 and null is returned; count is written in every
// case.
const FtpLoginStep* FtpLoginSteps(uint32_t kind, size_t& count) {
    if (kind >= sizeof kTables / sizeof kTables[0]) {
        count = 0;
        return nullptr;
    }
    count = kTables[kind].count;
    return kTables[kind].steps;
}

// The values go into the command text as given. The host is whatever the caller passes, such as
// the result of FtpLoginHost.
std::string FtpLoginCommand(FtpLoginAction action, const FtpLoginValues& v) {
    switch (action) {
        case A::kUser: return "USER " + v.user;
        case A::kPass: return "PASS " + v.password;
        case A::kAcct: return "ACCT " + v.account;
        case A::kFireUser: return "USER " + v.fireUser;
        case A::kFirePass: return "PASS " + v.firePassword;
        case A::kSiteHost: return "SITE " + v.host;
        case A::kUserAtHost: return "USER " + v.user + "@" + v.host;
        case A::kOpenHost: return "OPEN " + v.host;
        case A::kFireUserAtHost: return "USER " + v.fireUser + "@" + v.host;
        case A::kUserAtHostFireUser: return "USER " + v.user + "@" + v.host + " " + v.fireUser;
        case A::kUserAtFireUserAtHost: return "USER " + v.user + "@" + v.fireUser + "@" + v.host;
        case A::kPassAtFirePass: return "PASS " + v.password + "@" + v.firePassword;
    }
    return {};
}

// Adds ":port" unless the port is 0 or 21, or the host already ends with that suffix. For example,
// "srv" with port 2121 gives "srv:2121", and "srv:2121" with port 2121 stays as it is.
std::string FtpLoginHost(const std::string& host, int port) {
    if (port == 0 || port == 21) return host;
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return host;
    }
    return host + suffix;
}

}  // namespace palomir
