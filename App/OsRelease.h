#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace penwise {

// The operating system's name for people, as os-release gives it: PRETTY_NAME ("Debian GNU/Linux
// 12 (bookworm)"), else NAME and VERSION, else "Linux". Values may be quoted; the shell escapes
// of the format are undone.
std::string operatingSystemName();
// The same from the text of an os-release file.
std::string operatingSystemName(std::string_view osRelease);
// /etc/os-release, else /usr/lib/os-release, as the format asks; empty when neither is readable.
std::string readOsRelease(const std::filesystem::path& root = "/");

}  // namespace penwise
