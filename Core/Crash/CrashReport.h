#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Foundation/Json.h"

namespace penwise {

// The body of one crash summary sent to "/api/v1/client-errors".
struct ClientErrorBody {
    std::string platform = "macos";
    std::string kind = "crash";
    std::string code;
    std::string appVersion;
    std::string osVersion;
    long long count = 1;

    bool operator==(const ClientErrorBody&) const = default;
    json::OrderedJson toJson() const;
};

// One crash of an earlier run, or a group of equal ones. Exception types and signals use
// the numbering the service knows (EXC_BAD_ACCESS = 1, SIGSEGV = 11, SIGBUS = 10, ...).
struct CrashReport {
    std::optional<int> exceptionType;
    std::optional<int> signal;
    std::string appVersion;
    std::string osVersion;
    long long count = 1;

    bool operator==(const CrashReport&) const = default;

    // "EXC_BAD_ACCESS:SIGSEGV", "EXC_CRASH", "EXC_UNKNOWN:SIGKILL", ...
    std::string code() const;
    ClientErrorBody body() const;

    // Merges reports with the same code and build, in the order of their first report.
    static std::vector<CrashReport> grouped(const std::vector<CrashReport>& reports);
    // Keeps ASCII letters, digits and " ._()+-", at most 40 of them.
    static std::string sanitize(std::string_view text);
};

}  // namespace penwise
