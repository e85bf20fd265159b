#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace penwise {

// Starting at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/penwise.desktop.
// A system-wide entry of the same name (in $XDG_CONFIG_DIRS) counts unless the user's own
// entry hides it.
class LoginItem {
public:
    enum class State { enabled, disabled, requiresApproval };

    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    static constexpr const char* entryName = "penwise.desktop";

    // Read afresh on every call. `requiresApproval` never occurs here.
    static State state();
    // Writes (atomically) or removes the user's entry only when that changes the state;
    // over a system entry, turning off writes one with Hidden=true. A failure is logged
    // and returned.
    static std::expected<void, Error> setEnabled(bool enabled);
    // There is no login-items page on this desktop: opens the autostart folder instead.
    static void openLoginItemsSettings();

    // The entry written for the given executable.
    static std::string desktopEntry(const std::string& executable);
    // One argument of an Exec line, quoted by the Desktop Entry rules and escaped for a
    // string value.
    static std::string quoteExecArgument(const std::string& argument);

    static std::filesystem::path userAutostartDirectory();
};

}  // namespace penwise
