#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text helpers. Every function takes and gives UTF-8; invalid sequences count as
// one U+FFFD each, the way a lenient decoder would see them.
namespace penwise::text {

bool isValidUtf8(std::string_view s);

// True for a scalar of the Unicode White_Space property: spaces, tabs, newlines, NBSP, U+3000, ...
// (the same set as general category Z with U+0009 to U+000D and U+0085).
bool isWhiteSpace(char32_t scalar);

// Removes white space (isWhiteSpace) from both ends; inner white space stays.
std::string_view trimWhiteSpace(std::string_view s);

// Number of Unicode scalar values.
std::size_t scalarCount(std::string_view s);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view s);

// The first `count` grapheme clusters of `s`.
std::string_view prefixGraphemes(std::string_view s, std::size_t count);

// The longest prefix of at most `count` Unicode scalars.
std::string_view prefixScalars(std::string_view s, std::size_t count);

// The longest prefix of at most `bytes` bytes that does not split a scalar.
std::string_view prefixBytes(std::string_view s, std::size_t bytes);

// Full Unicode case folding.
std::string caseFold(std::string_view s);

// Replaces invalid sequences by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

}  // namespace penwise::text
