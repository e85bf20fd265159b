#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Foundation/Log.h"

namespace penwise::testing {

struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// Replaces the process's log sink while it lives and keeps every line.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    // True when any captured line contains `needle` (for checks that a secret never appears).
    bool contains(const std::string& needle) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace penwise::testing
