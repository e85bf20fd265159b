#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Foundation/Json.h"
#include "Core/Platform/AppConfiguration.h"

namespace penwise {

// Tells the service which installation signs in or refreshes a session. Sent as
// the object under "device" in the code-verification and refresh bodies.
struct DeviceDescriptor {
    std::string deviceID;    // "device_id"
    std::string platform;    // "platform": AppConfiguration::platform ("macos", the service's word)
    std::string appVersion;  // "app_version"
    std::string osVersion;   // "os_version": major.minor.patch
    std::string model;       // "model": hardwareModel(), possibly empty
    std::string locale;      // "locale": the interface language, "kk", "ru" or "en"
    std::string timezone;    // "timezone": an IANA identifier, e.g. Europe/Berlin

    DeviceDescriptor(std::string deviceID, const AppConfiguration& configuration, std::string locale, std::string model,
                     std::string timezone);

    bool operator==(const DeviceDescriptor&) const = default;

    // All seven wire keys, in order, always as strings (also when empty).
    json::OrderedJson toJson() const;

    // The hardware model: /sys/class/dmi/id/product_name without its line end; the empty text
    // when it cannot be read. The bytes up to the first zero byte, as UTF-8 (invalid sequences
    // replaced).
    static std::string hardwareModel();
    static std::string hardwareModel(const std::filesystem::path& productNameFile);

    // The system's time zone identifier: TZ (":Europe/Berlin", or a path into zoneinfo), else the
    // target of the /etc/localtime link, else /etc/timezone, else "UTC".
    static std::string currentTimeZoneIdentifier();
    // The same from given inputs: the TZ value (none when unset), the /etc/localtime link
    // target (none when not a link) and the contents of /etc/timezone (none when unreadable).
    static std::string timeZoneIdentifier(std::optional<std::string_view> tz,
                                          std::optional<std::string> localtimeTarget,
                                          std::optional<std::string> etcTimezone);
};

// The interface language from the user's locale settings: "en" when the locale (LC_ALL, else
// LC_MESSAGES, else LANG) is C or POSIX or not set, which means no language was chosen (LANGUAGE
// is then ignored, as gettext does); otherwise the entries of LANGUAGE (a list separated by ":"),
// then that locale. The first entry whose language is "kk", "ru" or "en" gives it ("en_GB.UTF-8"
// gives "en"); none gives "ru".
std::string interfaceLanguage(std::string_view language, std::string_view lcAll, std::string_view lcMessages,
                              std::string_view lang);
// The same from this process's environment.
std::string interfaceLanguageFromEnvironment();

}  // namespace penwise
