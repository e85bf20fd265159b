#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace penwise {

// Text length as the service counts it for its limits on the message to answer and on the
// instruction: Unicode scalars after white space and newlines are trimmed from both ends.
struct TextMetrics {
    TextMetrics() = delete;

    static std::size_t serverLength(std::string_view text);
    // True when serverLength(text) is at most `limit`; a negative limit fits nothing.
    static bool fits(std::string_view text, std::int64_t limit);

    // The white-space-and-newline set: general category Z (Zs, Zl, Zp), U+0009 to U+000D
    // and U+0085.
    static bool isWhiteSpaceOrNewline(char32_t scalar);
    // Removes scalars of that set from both ends; inner ones stay.
    static std::string_view trimWhiteSpaceAndNewlines(std::string_view text);
};

}  // namespace penwise
