#include "Core/Generation/TextMetrics.h"

#include "Core/Foundation/Text.h"

namespace penwise {

std::size_t TextMetrics::serverLength(std::string_view text) {
    return text::scalarCount(text::trimWhiteSpace(text));
}

bool TextMetrics::fits(std::string_view text, std::int64_t limit) {
    return limit >= 0 && serverLength(text) <= static_cast<std::uint64_t>(limit);
}

}  // namespace penwise
