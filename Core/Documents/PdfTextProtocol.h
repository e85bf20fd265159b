#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the PDF text helper (penwise-pdf-text) writes on its standard output, record after
// record: one kind byte, the payload's length as four bytes little-endian, then the payload.
//
//   'N'  the page count, four bytes little-endian; first, once
//   'P'  the UTF-8 text of the next page, as the PDF library gave it
//   'D'  every page was sent; last, empty
//   'U'  the library cannot open the document, or it is locked or encrypted; empty
//
// The importer trusts none of it: every length is checked against the import's limits before
// the payload is read.
namespace penwise::pdftext {

inline constexpr char pageCount = 'N', page = 'P', done = 'D', unreadable = 'U';
inline constexpr std::size_t headerBytes = 5;

// The helper's arguments: the address-space limit in bytes and the CPU-time limit in seconds.
inline constexpr int argumentCount = 3;

// The helper's exit status when the document needs more memory than its address-space limit
// allows (an allocation the document could have had within the limit failed, the rest being in
// use); `unreadableExit` when the library gave up on an allocation larger than the limit could
// ever hold (a size the file made up); 0 after its records, 2 when it could not run (or could
// not be confined).
inline constexpr int outOfMemoryExit = 3, unreadableExit = 4;

inline void putHeader(char* out, char kind, std::uint32_t length) {
    out[0] = kind;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

inline std::uint32_t littleEndian32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

inline std::uint32_t lengthOf(std::string_view header) { return littleEndian32(header.data() + 1); }

}  // namespace penwise::pdftext
