/*
 * Swaps a recording sink into the process-wide log and puts the earlier one back on destruction,
 * so nested captures must end in reverse order. Writers and readers share the sink's mutex, and
 * readers get a copy of the lines.
 */
#include "tests/support/LogCapture.h"

namespace penwise::testing {

struct LogCapture::Sink final : LogSink {
    void write(LogLevel level, std::string_view category, std::string_view message) override {
        std::lock_guard lock(mutex);
        lines.push_back({level, std::string(category), std::string(message)});
    }
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(logSink()) { setLogSink(sink_); }
LogCapture::~LogCapture() { setLogSink(previous_); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

// Message and category are searched separately, so a needle spanning both is not found.
bool LogCapture::contains(const std::string& needle) const {
    for (const auto& line : lines())
        if (line.message.find(needle) != std::string::npos || line.category.find(needle) != std::string::npos)
            return true;
    return false;
}

}  // namespace penwise::testing
