#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace penwise {

enum class LogLevel { debug, info, notice, error, fault };

// Where log lines go. The live sink is the system journal; tests install one that keeps them.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

// Writes to syslog with the identifier "kz.penwise.desktop"; journald keeps it.
class JournalLogSink final : public LogSink {
public:
    JournalLogSink();
    void write(LogLevel level, std::string_view category, std::string_view message) override;
};

// The process-wide sink; the journal unless a test replaced it. Safe from any thread.
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

// A category's logger. Messages must never carry a token, a code or an e-mail address.
class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}
    void log(LogLevel level, std::string_view message) const;
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    const std::string& category() const { return category_; }

private:
    std::string category_;
};

}  // namespace penwise
