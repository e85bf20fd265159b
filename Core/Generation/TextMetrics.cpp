/*
 * Measures text against the service's length limits by trimming both ends and counting the scalars
 * that remain. White space around the text costs nothing, while white space inside it counts: "  a
 * b\n" has length 3.
 */
#include "Core/Generation/TextMetrics.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Core/Foundation/Text.h"

namespace penwise {

bool TextMetrics::isWhiteSpaceOrNewline(char32_t scalar) {
    // Tab to carriage return and U+0085 are control characters, outside the Z categories tested
    // below, so they need their own check.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    return (mask & U_GC_Z_MASK) != 0;
}

std::string_view TextMetrics::trimWhiteSpaceAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < size) {
        std::int32_t after = begin;
        UChar32 c;
        // Ill-formed bytes decode as U+FFFD, which is not white space, so trimming stops at them
        // and they are counted.
        U8_NEXT_OR_FFFD(bytes, after, size, c);
        if (!isWhiteSpaceOrNewline(static_cast<char32_t>(c))) break;
        begin = after;
    }
    std::int32_t end = size;
    while (end > begin) {
        std::int32_t before = end;
        UChar32 c;
        U8_PREV_OR_FFFD(bytes, begin, before, c);
        if (!isWhiteSpaceOrNewline(static_cast<char32_t>(c))) break;
        end = before;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t TextMetrics::serverLength(std::string_view text) {
    return text::scalarCount(trimWhiteSpaceAndNewlines(text));
}

bool TextMetrics::fits(std::string_view text, std::int64_t limit) {
    // The sign is tested first, since -1 cast to unsigned would admit any length.
    return limit >= 0 && serverLength(text) <= static_cast<std::uint64_t>(limit);
}

}  // namespace penwise
