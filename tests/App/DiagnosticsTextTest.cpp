/*
 * Checks the plain-text diagnostics report built from a set of facts, and the short name given to
 * the last problem. Each test starts from the same complete set of facts. One compares the whole
 * report at once; the others change a fact or two, split the report into lines and look at the
 * line concerned. The wording and order of the lines are therefore fixed here, and a change to
 * either has to be made in these expectations too.
 */
#include "App/DiagnosticsText.h"

#include <gtest/gtest.h>

#include <vector>

namespace penwise {
namespace {

DiagnosticsFacts facts() {
    return DiagnosticsFacts{.appVersion = "1.4.0",
                            .build = "112",
                            .operatingSystem = "Debian GNU/Linux 12 (bookworm)",
                            .osVersion = "6.1.0-18-amd64",
                            .hardwareModel = "ThinkPad X1",
                            .server = *Url::parse("https://api.penwise.example/v1/"),
                            .signedIn = true,
                            .consent = true,
                            .voice = true,
                            .shortcut = "Alt+Space",
                            .lastProblem = std::nullopt};
}

// Starts with one empty line and opens another at each line feed, so "a\nb\n" gives "a", "b" and
// "", and empty text gives one empty line. A trailing line feed thus shows up as an extra line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST(DiagnosticsText, SixLinesWithoutATrailingLineFeed) {
    EXPECT_EQ(diagnosticsText(facts()),
              "Pen Wise 1.4.0 (112)\n"
              "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64, ThinkPad X1\n"
              "Server: api.penwise.example/v1/\n"
              "Signed in: yes, consent: yes\n"
              "Voice: on, shortcut: Alt+Space\n"
              "Last problem: none");
}

TEST(DiagnosticsText, EachLineSaysWhatIsKnown) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(DiagnosticsFacts&);
        // Counted from zero: 2 is the server line.
        std::size_t line;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no host", [](DiagnosticsFacts& f) { f.server = *Url::parse("file:///run/penwise/api"); }, 2,
         "Server: -/run/penwise/api"},
        {"a port is no part of the host line",
         [](DiagnosticsFacts& f) { f.server = *Url::parse("http://127.0.0.1:47615/"); }, 2, "Server: 127.0.0.1/"},
        {"no account record yet",
         [](DiagnosticsFacts& f) {
             f.signedIn = false;
             // Unknown consent is written "-", while a known refusal is written "no".
             f.consent = std::nullopt;
         },
         3, "Signed in: no, consent: -"},
        {"consent refused", [](DiagnosticsFacts& f) { f.consent = false; }, 3, "Signed in: yes, consent: no"},
        {"no dictation", [](DiagnosticsFacts& f) { f.voice = false; }, 4, "Voice: off, shortcut: Alt+Space"},
        {"unknown machine", [](DiagnosticsFacts& f) { f.hardwareModel.clear(); }, 1,
         "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsFacts f = facts();
        c.change(f);
        const auto text = lines(diagnosticsText(f));
        // Stops before the indexing below if the report has fewer lines than expected.
        ASSERT_EQ(text.size(), 6u);
        EXPECT_EQ(text[c.line], c.expected);
    }
}

TEST(DiagnosticsText, TheLastProblemNamesItsCaseAndItsErrors) {
    const std::vector<std::pair<QuickBarIssue, std::string>> cases{
        {QuickBarIssue::generation(GenerationError::aiUnavailable()), "generation(aiUnavailable)"},
        {QuickBarIssue::generation(GenerationError::limitReached()), "generation(limitReached)"},
        {QuickBarIssue::voice(VoiceError::offline()), "voice(offline)"},
        {QuickBarIssue::voice(VoiceError::server("VOICE_FAILED")), "voice(server)"},
        {QuickBarIssue::nothingHeard(), "nothingHeard"},
        {QuickBarIssue::consentFailed(), "consentFailed"},
    };
    for (const auto& [issue, name] : cases) {
        SCOPED_TRACE(name);
        DiagnosticsFacts f = facts();
        f.lastProblem = issue;
        // The problem has to stay on the last line, since only that one is compared.
        EXPECT_EQ(lines(diagnosticsText(f)).back(), "Last problem: " + name);
        EXPECT_EQ(issueDescription(issue), name);
    }
}

}  // namespace
}  // namespace penwise
