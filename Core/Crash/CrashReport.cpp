/*
 * Turns crash reports into the summaries the service receives. Two tables map the service's
 * numbers to names, code() joins the names, and body() adds cleaned versions and a bounded count.
 * CrashDiagnostics calls grouped() first and body() on each group. Grouping compares the code()
 * text, so a change to either table also changes which reports merge.
 */
#include "Core/Crash/CrashReport.h"

#include <algorithm>
#include <climits>

namespace penwise {
namespace {

std::string exceptionName(std::optional<int> type) {
    if (!type) return "EXC_UNKNOWN";
    switch (*type) {
    case 1:
        return "EXC_BAD_ACCESS";
    case 2:
        return "EXC_BAD_INSTRUCTION";
    case 3:
        return "EXC_ARITHMETIC";
    case 5:
        return "EXC_SOFTWARE";
    case 6:
        return "EXC_BREAKPOINT";
    case 10:
        return "EXC_CRASH";
    case 11:
        return "EXC_RESOURCE";
    case 12:
        return "EXC_GUARD";
    default:
        return "EXC_" + std::to_string(*type);
    }
}

// Takes the service's numbers, not the host's: Linux commonly has SIGBUS at 7, which would read
// "SIG7" here, so reportFor() translates first.
std::string signalName(int signal) {
    switch (signal) {
    case 4:
        return "SIGILL";
    case 5:
        return "SIGTRAP";
    case 6:
        return "SIGABRT";
    case 8:
        return "SIGFPE";
    case 9:
        return "SIGKILL";
    case 10:
        return "SIGBUS";
    case 11:
        return "SIGSEGV";
    default:
        return "SIG" + std::to_string(signal);
    }
}

}  // namespace

json::OrderedJson ClientErrorBody::toJson() const {
    return json::OrderedJson{{"platform", platform},      {"kind", kind},           {"code", code}, {"count", count},
                             {"app_version", appVersion}, {"os_version", osVersion}};
}

std::string CrashReport::code() const {
    std::string out = exceptionName(exceptionType);
    if (signal) out += ":" + signalName(*signal);
    return out;
}

// A count of 0 or less goes out as 1, and 25000 as 10000.
ClientErrorBody CrashReport::body() const {
    return ClientErrorBody{
        .code = code(),
        .appVersion = sanitize(appVersion),
        .osVersion = sanitize(osVersion),
        .count = std::clamp(count, 1LL, 10000LL),
    };
}

std::vector<CrashReport> CrashReport::grouped(const std::vector<CrashReport>& reports) {
    std::vector<CrashReport> groups;
    for (const CrashReport& report : reports) {
        const std::string code = report.code();
        // The OS version is not compared: a group keeps that of its first report.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const CrashReport& g) {
            return g.appVersion == report.appVersion && g.code() == code;
        });
        if (same == groups.end()) {
            groups.push_back(report);
        } else {
            // Counts come from our own records, but never let a sum wrap.
            long long sum;
            // Only two counts of the same sign can overflow, so the sign of the added one tells
            // which limit to stop at.
            if (__builtin_add_overflow(same->count, report.count, &sum)) sum = report.count > 0 ? LLONG_MAX : LLONG_MIN;
            same->count = sum;
        }
    }
    return groups;
}

std::string CrashReport::sanitize(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() == 40) break;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view(" ._()+-").find(c) != std::string_view::npos;
        // Every byte of a multi-byte UTF-8 character is 0x80 or above, so such a character is
        // dropped whole.
        if (keep) out.push_back(c);
    }
    return out;
}

}  // namespace penwise
