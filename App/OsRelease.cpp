/*
 * Finds a readable system name in os-release text. The file is read whole, split into key and
 * value pairs, and each value is unquoted before the name is chosen. Control characters are
 * replaced last, so the result always fits on one line.
 */
#include "App/OsRelease.h"

#include <fstream>
#include <map>
#include <sstream>

namespace penwise {

namespace {

// One value of the file: "text", 'text' or text, with \" \\ \$ \` undone inside double quotes.
std::string unquoted(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    // At least two characters are needed, or a lone quote would count as both the opening and the
    // closing one. Nothing is unescaped inside single quotes.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        const auto inner = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // A backslash before any other character stays: \$ becomes $, but \n remains two
            // characters.
            if (inner[i] == '\\' && i + 1 < inner.size()) {
                const char next = inner[i + 1];
                if (next == '"' || next == '\\' || next == '$' || next == '`') {
                    out += next;
                    ++i;
                    continue;
                }
            }
            out += inner[i];
        }
        return out;
    }
    return std::string(value);
}

// Control characters would break the one-line form of the diagnostics.
std::string oneLine(std::string text) {
    // Without the unsigned cast, bytes of UTF-8 letters could be negative and be turned into
    // spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

}  // namespace

std::string operatingSystemName(std::string_view osRelease) {
    std::map<std::string, std::string, std::less<>> values;
    std::istringstream lines{std::string(osRelease)};
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        // A key that appears twice keeps its last value.
        values[line.substr(0, equals)] = unquoted(std::string_view(line).substr(equals + 1));
    }
    if (auto it = values.find("PRETTY_NAME"); it != values.end() && !it->second.empty()) return oneLine(it->second);
    std::string name = values.contains("NAME") ? values["NAME"] : std::string("Linux");
    if (name.empty()) name = "Linux";
    // NAME=Debian with VERSION="12 (bookworm)" gives "Debian 12 (bookworm)".
    if (auto it = values.find("VERSION"); it != values.end() && !it->second.empty()) name += " " + it->second;
    return oneLine(name);
}

std::string readOsRelease(const std::filesystem::path& root) {
    // The names are relative because an absolute one would replace root when joined. The first
    // file that opens is used, even if it is empty.
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        std::ifstream in(root / file);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return {};
}

std::string operatingSystemName() { return operatingSystemName(readOsRelease()); }

}  // namespace penwise
