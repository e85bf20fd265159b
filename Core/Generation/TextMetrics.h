#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace penwise {

// Text length as the service counts it for its limits on the message to answer and on the
// instruction: the Unicode scalars left once white space, newlines included, is trimmed from both
// ends (text::trimWhiteSpace).
struct TextMetrics {
    TextMetrics() = delete;

    static std::size_t serverLength(std::string_view text);
    // True when serverLength(text) is at most `limit`; a negative limit fits nothing.
    static bool fits(std::string_view text, std::int64_t limit);
};

}  // namespace penwise
