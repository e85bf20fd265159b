/*
 * Turns gathered facts into the plain text of a support request. The facts come in as values, so
 * nothing here asks a service or keeps state. The last problem is reduced to its case name by
 * issueDescription, and the finished lines are then joined.
 */
#include "App/DiagnosticsText.h"

#include <vector>

namespace penwise {

std::string issueDescription(const QuickBarIssue& issue) {
    switch (issue.kind) {
    case QuickBarIssue::Kind::generation:
        // An issue without its error gives "generation(?)"; the voice case does the same.
        return "generation(" +
               std::string(issue.generationError ? GenerationError::caseName(issue.generationError->kind()) : "?") +
               ")";
    case QuickBarIssue::Kind::voice: {
        const std::string name = issue.voiceError ? std::string(voiceErrorName(issue.voiceError->kind)) : "?";
        return "voice(" + name + ")";
    }
    case QuickBarIssue::Kind::nothingHeard:
        return "nothingHeard";
    case QuickBarIssue::Kind::consentFailed:
        return "consentFailed";
    }
    return "unknown";
}

std::string diagnosticsText(const DiagnosticsFacts& facts) {
    const Url& base = facts.server;
    // Consent has three outcomes: "yes", "no", and "-" while it is unknown.
    const std::vector<std::string> lines{
        "Pen Wise " + facts.appVersion + " (" + facts.build + ")",
        facts.operatingSystem + " " + facts.osVersion + ", " + facts.hardwareModel,
        "Server: " + (base.host().empty() ? std::string("-") : base.host()) + base.path(),
        std::string("Signed in: ") + (facts.signedIn ? "yes" : "no") +
            ", consent: " + (facts.consent ? (*facts.consent ? "yes" : "no") : "-"),
        std::string("Voice: ") + (facts.voice ? "on" : "off") + ", shortcut: " + facts.shortcut,
        "Last problem: " + (facts.lastProblem ? issueDescription(*facts.lastProblem) : std::string("none")),
    };
    std::string out;
    for (const auto& line : lines) {
        // The first line is never empty, so only the later ones get a line feed before them.
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace penwise
