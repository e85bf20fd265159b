#pragma once

#include <optional>
#include <string>

#include "Core/Foundation/Url.h"
#include "UI/QuickBar/QuickBarModel.h"

namespace penwise {

// What the diagnostics text tells about this copy of the application, gathered when it is asked
// for.
struct DiagnosticsFacts {
    std::string appVersion;
    std::string build;
    std::string operatingSystem;  // os-release's name
    std::string osVersion;
    std::string hardwareModel;  // empty when unknown
    Url server;                 // the service's base address
    bool signedIn = false;
    std::optional<bool> consent;  // none while no account record is loaded
    bool voice = false;           // the service offers dictation
    std::string shortcut;         // the stored shortcut's display string
    std::optional<QuickBarIssue> lastProblem;
};

// Six lines for a support request, joined by line feeds without one at the end: version and
// build, system and machine, the service's host and path, sign-in and consent, dictation and the
// shortcut, the quick bar's last problem. Nothing of the user's own (no e-mail, no text).
std::string diagnosticsText(const DiagnosticsFacts& facts);

// A one-line name of the quick bar's issue: its case and, for generation and dictation, its
// error's ("generation(aiUnavailable)", "voice(offline)", "nothingHeard").
std::string issueDescription(const QuickBarIssue& issue);

}  // namespace penwise
