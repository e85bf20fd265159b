/*
 * Gathers what the service is told about this installation: hardware model, time zone, versions
 * and interface language. The functions that read the system are thin wrappers around ones that
 * take the same inputs as arguments, so the rules can be run on given values. Each lookup ends in
 * a fixed fallback or the empty string, not in an error.
 */
#include "Core/Platform/DeviceDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "Core/Foundation/Text.h"

namespace penwise {
namespace {

// Unset and empty look the same to the caller. The view points into the environment, so it must
// not be kept across a change to that variable.
std::string_view envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The language part of a locale name, lower-cased: "en_GB.UTF-8" -> "en", "kk-KZ" -> "kk".
std::string languageOf(std::string_view locale) {
    // With no separator, find_first_of gives npos and substr keeps the whole name.
    const auto end = locale.find_first_of("_.@-");
    std::string code(locale.substr(0, end));
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return code;
}

// The prefix includes the dot so that "C.UTF-8" matches.
bool isCLocale(std::string_view locale) {
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// "…/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; the posix/ and right/ trees name the same zones.
std::optional<std::string> zoneFromPath(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    // The last marker counts, and whatever precedes it is ignored, so relative link targets such
    // as "../usr/share/zoneinfo/Asia/Almaty" work too.
    const auto at = path.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view name = path.substr(at + marker.size());
    for (std::string_view tree : {"posix/", "right/"})
        if (name.starts_with(tree)) name.remove_prefix(tree.size());
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::string trimmed(std::string_view text) { return std::string(text::trimWhiteSpace(text)); }

}  // namespace

// Platform and versions are copied from the configuration, so a descriptor cannot differ from the
// one it was built with.
DeviceDescriptor::DeviceDescriptor(std::string deviceID, const AppConfiguration& configuration, std::string locale,
                                   std::string model, std::string timezone)
    : deviceID(std::move(deviceID)),
      platform(configuration.platform),
      appVersion(configuration.appVersion),
      osVersion(configuration.osVersion),
      model(std::move(model)),
      locale(std::move(locale)),
      timezone(std::move(timezone)) {}

json::OrderedJson DeviceDescriptor::toJson() const {
    json::OrderedJson j = json::OrderedJson::object();
    j["device_id"] = deviceID;
    j["platform"] = platform;
    j["app_version"] = appVersion;
    j["os_version"] = osVersion;
    j["model"] = model;
    j["locale"] = locale;
    j["timezone"] = timezone;
    return j;
}

std::string DeviceDescriptor::hardwareModel() { return hardwareModel("/sys/class/dmi/id/product_name"); }

std::string DeviceDescriptor::hardwareModel(const std::filesystem::path& productNameFile) {
    std::ifstream in(productNameFile, std::ios::binary);
    if (!in) return {};
    // At most 256 bytes are read, which bounds the result whatever the file holds.
    std::string bytes(256, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A shorter file sets the stream's fail state, which is expected here; gcount still tells how
    // many bytes arrived, and the unused rest is cut off.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    // Done last, because the 256-byte cut may have split a multi-byte character.
    return text::sanitizeUtf8(bytes);
}

std::string DeviceDescriptor::timeZoneIdentifier(std::optional<std::string_view> tz,
                                                 std::optional<std::string> localtimeTarget,
                                                 std::optional<std::string> etcTimezone) {
    // A TZ that is set decides the result unless it is an absolute path outside a zoneinfo tree;
    // only then do the later sources get a turn. ":Europe/Berlin" gives "Europe/Berlin", and
    // "/usr/share/zoneinfo/right/Asia/Almaty" gives "Asia/Almaty".
    if (tz) {
        std::string_view value = *tz;
        if (value.starts_with(':')) value.remove_prefix(1);
        if (value.empty()) return "UTC";  // an empty TZ is UTC to the C library
        if (value.starts_with('/')) {
            if (auto zone = zoneFromPath(value)) return *zone;
        } else {
            return text::sanitizeUtf8(value);
        }
    }
    if (localtimeTarget)
        if (auto zone = zoneFromPath(*localtimeTarget)) return *zone;
    if (etcTimezone) {
        // Only the first line counts; without a line end, find gives npos and the whole text is
        // taken.
        std::string first = etcTimezone->substr(0, etcTimezone->find('\n'));
        first = trimmed(first);
        if (!first.empty()) return text::sanitizeUtf8(first);
    }
    return "UTC";
}

std::string DeviceDescriptor::currentTimeZoneIdentifier() {
    std::optional<std::string_view> tz;
    // Read directly instead of through envOrEmpty, because an empty TZ means UTC while an unset
    // one passes the choice to the next source.
    if (const char* value = std::getenv("TZ")) tz = value;
    std::optional<std::string> target;
    std::error_code error;
    // When /etc/localtime is a regular file or missing, read_symlink reports an error instead of
    // throwing, and target stays empty.
    if (auto link = std::filesystem::read_symlink("/etc/localtime", error); !error) target = link.string();
    std::optional<std::string> etcTimezone;
    if (std::ifstream in("/etc/timezone"); in) {
        std::string line;
        std::getline(in, line);
        etcTimezone = line;
    }
    return timeZoneIdentifier(tz, target, etcTimezone);
}

std::string interfaceLanguage(std::string_view language, std::string_view lcAll, std::string_view lcMessages,
                              std::string_view lang) {
    // An empty variable counts as unset, so LC_ALL="" lets LC_MESSAGES decide.
    const std::string_view locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    // The C and POSIX locales (also no locale at all) mean that no language was chosen, which
    // users of this system read as English; gettext ignores LANGUAGE there as well.
    if (isCLocale(locale)) return "en";
    std::vector<std::string_view> candidates;
    {
        std::size_t start = 0;
        // Splits at the colons and skips empty entries. For "de::kk" the ends are 2, 3 and 6,
        // giving "de" and "kk"; start then becomes 7, past the size of 6, and the loop stops.
        while (start <= language.size()) {
            const auto end = std::min(language.find(':', start), language.size());
            if (end > start) candidates.push_back(language.substr(start, end - start));
            start = end + 1;
        }
    }
    // The locale comes last, so it matters only when LANGUAGE names no supported language.
    candidates.push_back(locale);
    for (std::string_view candidate : candidates) {
        const std::string code = languageOf(candidate);
        // An unsupported entry is passed over and does not end the search: LANGUAGE "de:kk" with
        // LANG "ru_RU.UTF-8" gives "kk".
        if (code == "kk" || code == "ru" || code == "en") return code;
    }
    return "ru";
}

std::string interfaceLanguageFromEnvironment() {
    return interfaceLanguage(envOrEmpty("LANGUAGE"), envOrEmpty("LC_ALL"), envOrEmpty("LC_MESSAGES"),
                             envOrEmpty("LANG"));
}

}  // namespace penwise
