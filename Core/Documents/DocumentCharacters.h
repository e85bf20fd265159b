#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Character tests shared by the readers of a document import, made for whole texts of
// megabytes: each runs over the UTF-8 bytes once and decodes only where a byte may start a
// character it looks for. Invalid UTF-8 is read safely, each ill-formed
// sequence as one character that is neither white space nor a line break.
namespace penwise::document {

// Scalars of valid UTF-8 text: the bytes that start a scalar (an ill-formed sequence counts
// by its lead bytes).
std::size_t scalarCount(std::string_view utf8);

// Whether the bytes are well-formed UTF-8: the same answer as text::isValidUtf8, with runs of
// ASCII passed over eight bytes at a time.
bool isValidUtf8(std::string_view bytes);

// The byte offset of the first White_Space character, or the size of the text.
std::size_t findWhiteSpace(std::string_view utf8);

// The length in bytes of the longest prefix of White_Space characters.
std::size_t spanWhiteSpace(std::string_view utf8);

// Whether the text holds a line break: line feed, vertical tab, form feed, carriage return,
// U+0085, U+2028 or U+2029.
bool containsLineBreak(std::string_view utf8);

// The byte offset of the first control or format character other than the white-space
// controls (tab, line feed, vertical tab, form feed, carriage return, U+0085) and U+FEFF, or
// the size of the text when there is none.
std::size_t findForbiddenControl(std::string_view utf8);

// What a character of a text file is to its passages: part of a word, white space, white
// space that ends a line (a line break, as containsLineBreak finds them), or a control or
// format character that findForbiddenControl refuses.
enum class CharacterKind : std::uint8_t { word, space, lineBreak, forbidden, undecided };

// The kind of each byte below 0x80; for the others `word` when every character starting with
// that byte is part of a word, else `undecided` (decode the scalar and ask kindOf).
const std::array<CharacterKind, 256>& byteKinds();

// The kind of one scalar.
CharacterKind kindOf(char32_t scalar);

}  // namespace penwise::document
