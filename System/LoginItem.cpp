/*
 * Turns starting at login on and off by reading and writing XDG autostart entries. The state is
 * taken from the files on each call: the user's entry decides if it can be opened, and otherwise
 * the first system entry found does. A change starts from that state, so a call that would alter
 * nothing leaves the files alone. New contents go to a temporary file that is then renamed into
 * place, and failures pass through one helper that logs the message and returns it as the error.
 */
#include "System/LoginItem.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Core/Foundation/Log.h"

namespace penwise {

namespace fs = std::filesystem;

namespace {

const Logger logger("LoginItem");

// An empty HOME counts as unset. The root stands in then, so that paths built on it do not depend
// on the working directory.
fs::path homeDirectory() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

// Keeps the order of the variable, because systemEntry() takes the first match. Empty and relative
// parts are dropped: "/a::b:/c" gives /a/autostart and /c/autostart.
std::vector<fs::path> systemAutostartDirectories() {
    std::vector<fs::path> dirs;
    const char* env = std::getenv("XDG_CONFIG_DIRS");
    std::string list = env && *env ? env : "/etc/xdg";
    std::stringstream stream(list);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (!dir.empty() && fs::path(dir).is_absolute()) dirs.push_back(fs::path(dir) / "autostart");
    }
    return dirs;
}

// Whether a .desktop file asks to be started: not Hidden, not turned off for GNOME.
std::optional<bool> entryIsActive(const fs::path& file) {
    std::ifstream in(file);
    // No value means that the file could not be opened, which sends state() on to the system
    // entry. An opened file with neither key below counts as active.
    if (!in) return std::nullopt;
    std::string line;
    bool inEntry = false;
    bool active = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Keys count only inside this group; the same key under another header, such as an
            // action's, is passed over.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // Gives the text after the key and its '=', with spaces allowed on both sides of the sign.
        // Requiring '=' next keeps "HiddenX=true" from being taken for "Hidden".
        auto value = [&](std::string_view key) -> std::optional<std::string> {
            if (line.rfind(key, 0) != 0) return std::nullopt;
            auto rest = line.substr(key.size());
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string::npos || rest[start] != '=') return std::nullopt;
            rest = rest.substr(start + 1);
            const auto first = rest.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : rest.substr(first);
        };
        // Either key can only turn the entry off, so their order in the file does not matter.
        if (auto hidden = value("Hidden"); hidden && *hidden == "true") active = false;
        if (auto gnome = value("X-GNOME-Autostart-enabled"); gnome && *gnome == "false") active = false;
    }
    return active;
}

std::optional<fs::path> systemEntry() {
    for (const auto& dir : systemAutostartDirectories()) {
        // With an error code, a folder that cannot be examined counts as having no entry instead
        // of throwing.
        std::error_code ec;
        if (fs::exists(dir / LoginItem::entryName, ec)) return dir / LoginItem::entryName;
    }
    return std::nullopt;
}

// The link names the binary that is running; Qt's answer is used only when the link cannot be
// read.
std::string executablePath() {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
    return QCoreApplication::applicationFilePath().toStdString();
}

std::expected<void, LoginItem::Error> failure(const std::string& message) {
    logger.error(message);
    return std::unexpected(LoginItem::Error{message});
}

std::expected<void, LoginItem::Error> writeAtomically(const fs::path& file, const std::string& contents) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return failure("cannot create the autostart folder: " + ec.message());
    // The temporary file sits in the target's own folder, so the rename stays on one filesystem
    // and replaces the old entry in one step. For process 42 it is ".penwise.desktop.42".
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        // Flushed before the check, so that an error in writing buffered text shows here and not
        // after the rename. A failed open is caught by the same check.
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return failure("cannot write the autostart entry");
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        // A separate code for the clean-up keeps the rename's error for the message below.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return failure("cannot put the autostart entry in place: " + ec.message());
    }
    return {};
}

}  // namespace

fs::path LoginItem::userAutostartDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path base =
        config && *config && fs::path(config).is_absolute() ? fs::path(config) : homeDirectory() / ".config";
    return base / "autostart";
}

LoginItem::State LoginItem::state() {
    // A user's entry that can be opened settles the matter even when it says off; that is how it
    // hides a system one.
    if (auto user = entryIsActive(userAutostartDirectory() / entryName))
        return *user ? State::enabled : State::disabled;
    if (auto system = systemEntry()) {
        if (auto active = entryIsActive(*system); active && *active) return State::enabled;
    }
    return State::disabled;
}

// Works in two passes: the first quotes for the Exec line, the second escapes the result as a
// string value, so the backslashes added by the first are doubled too. The path /opt/a b$c becomes
// "/opt/a b\$c" and then "/opt/a b\\$c".
std::string LoginItem::quoteExecArgument(const std::string& argument) {
    // Arguments with reserved characters are quoted; inside quotes ", `, $ and \ are
    // escaped with a backslash. The Exec value is a string, so each backslash is doubled
    // once more, a newline, tab or carriage return is written as its escape (a raw one would
    // end the line and start another key), and a literal % is written %%.
    static const std::string reserved = " \t\n\r\"'\\><~|&;$*?#()`";
    std::string quoted;
    // An empty argument needs quotes, or nothing of it would be left on the line. A percent sign
    // alone does not: 50% becomes 50%% unquoted.
    const bool needsQuotes = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    for (char ch : argument) {
        if (needsQuotes && (ch == '"' || ch == '`' || ch == '$' || ch == '\\')) quoted += '\\';
        if (ch == '%') quoted += '%';
        quoted += ch;
    }
    if (needsQuotes) quoted = "\"" + quoted + "\"";
    std::string escaped;
    for (char ch : quoted) {
        switch (ch) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += ch;
        }
    }
    return escaped;
}

std::string LoginItem::desktopEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pen Wise\n"
           "Exec=" +
           quoteExecArgument(executable) +
           "\n"
           "Icon=kz.penwise.desktop\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, LoginItem::Error> LoginItem::setEnabled(bool enabled) {
    const State current = state();
    const fs::path userEntry = userAutostartDirectory() / entryName;
    if (enabled) {
        if (current == State::enabled || current == State::requiresApproval) return {};
        // This also replaces a user's entry that has Hidden=true, so turning on works over a
        // hidden system entry.
        return writeAtomically(userEntry, desktopEntry(executablePath()));
    }
    if (current == State::disabled) return {};
    if (systemEntry()) {
        // The system's entry stays; ours hides it.
        return writeAtomically(userEntry, "[Desktop Entry]\nType=Application\nName=Pen Wise\nHidden=true\n");
    }
    std::error_code ec;
    // Removing a file that is already gone is not an error here, so only a real failure is
    // reported.
    fs::remove(userEntry, ec);
    if (ec) return failure("cannot remove the autostart entry: " + ec.message());
    return {};
}

void LoginItem::openLoginItemsSettings() {
    const fs::path dir = userAutostartDirectory();
    std::error_code ec;
    // The folder may not exist until an entry has been written, so it is created to have something
    // to open.
    fs::create_directories(dir, ec);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
}

}  // namespace penwise
