/*
 * Routes each log line to one process-wide sink, fetched anew for every line, so a replaced sink
 * also takes effect for loggers that already exist.
 */
#include "Core/Foundation/Log.h"

#include <syslog.h>

#include <mutex>

namespace penwise {
namespace {

std::mutex sinkMutex;
// Call with sinkMutex held, because the reference gives direct access to the shared pointer.
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<JournalLogSink>();
    return sink;
}

int priority(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

}  // namespace

JournalLogSink::JournalLogSink() { openlog("kz.penwise.desktop", LOG_PID, LOG_USER); }

void JournalLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    // The views need not end in a zero byte, so their lengths are passed explicitly.
    syslog(priority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    currentSink() = std::move(sink);
}

std::shared_ptr<LogSink> logSink() {
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

void Logger::log(LogLevel level, std::string_view message) const {
    // The lock is already released here. The copied pointer keeps the sink alive during the write
    // even if another thread replaces it, and a null sink drops the line.
    if (auto sink = logSink()) sink->write(level, category_, message);
}

}  // namespace penwise
