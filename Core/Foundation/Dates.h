#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Core/Foundation/Clock.h"

namespace penwise {

// Reads an RFC 3339 date-time ("2024-05-01T10:20:30Z", "2024-05-01T10:20:30.123+05:00").
// Gives nothing for anything else: a bare date, free text, an out-of-range field.
std::optional<Date> parseRFC3339Date(std::string_view text);

// Writes a date as "2024-05-01T10:20:30Z": UTC, whole seconds (a fraction is dropped,
// rounding towards the past). Dates beyond year 9999 or before year 1 are clamped.
std::string formatRFC3339Date(Date date);

}  // namespace penwise
