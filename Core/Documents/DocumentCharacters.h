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

// The length of the well-formed UTF-8 sequence of two to four bytes at `p`, within `available`
// bytes, or 0 when there is none: no overlong forms, surrogates or scalars beyond U+10FFFF.
inline std::size_t sequenceLength(const std::uint8_t* p, std::size_t available) {
    const std::uint8_t b = p[0];
    auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    if (b < 0xC2) return 0;
    if (b < 0xE0) return available >= 2 && continuation(1) ? 2 : 0;
    if (b < 0xF0) {
        if (available < 3 || !continuation(2)) return 0;
        const std::uint8_t low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high ? 3 : 0;
    }
    if (b < 0xF5) {
        if (available < 4 || !continuation(2) || !continuation(3)) return 0;
        const std::uint8_t low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high ? 4 : 0;
    }
    return 0;
}

// The scalar of a well-formed sequence of `length` bytes.
inline char32_t scalarAt(const std::uint8_t* p, std::size_t length) {
    char32_t c = p[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = c << 6 | (p[k] & 0x3F);
    return c;
}

// What one pass over a text file's bytes finds: whether they are well-formed UTF-8 (as
// isValidUtf8 judges) and, when they are, what findForbiddenControl and scalarCount give.
struct PlainTextScan {
    bool valid = false;
    std::size_t forbidden = 0;
    std::size_t scalars = 0;
};
PlainTextScan scanPlainText(std::string_view bytes);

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
