// The sockets of one data connection of an FTP session: a passive connection (connected at once)
// or an active one (a listening socket until the server connects). Closed on destruction.
#pragma once

namespace palomir {

class CFtpDataConnection {
public:
    CFtpDataConnection() = default;
    ~CFtpDataConnection() { Close(); }
    CFtpDataConnection(const CFtpDataConnection&) = delete;
    CFtpDataConnection& operator=(const CFtpDataConnection&) = delete;

    void Close();

    bool passive = false;
    int listenSocket = -1;  // active mode, until accepted
    int dataSocket = -1;
    // The first hard socket error (reset, broken pipe): every later block fails with it, as a
    // broken connection does, instead of reading as a clean end.
    int brokenError = 0;
};

}  // namespace palomir
