// Where the engine writes its activity-log entries (a numeric code and a text). The main
// window connects it to the activity log; the command line prints the entries.
#pragma once

#include <string>

namespace palomir::app {

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void AddLog(int code, const std::string& text) = 0;
};

}  // namespace palomir::app
