/*
 * Folds text for search by table lookup, with full ICU normalisation as the fallback.
 * foldForSearch() walks the UTF-8 once: ASCII goes through a constant table, other code points
 * through blocks of 256 entries, each built on first use by running foldSlowly() on its code
 * points one at a time. An entry marked unsafe makes it drop the partial output and fold the whole
 * text slowly, so both paths have to keep giving the same result.
 */
#include "SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace penwise::text {
namespace {

// The exact folding of a whole text, with ICU's normalisers.
std::string foldSlowly(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without ICU's normalisers the text comes back unfolded rather than failing.
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Advances by two UTF-16 units above U+FFFF, so a surrogate pair is read and appended
        // whole.
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// One code point's folding, as UTF-8. `unsafe` marks a result that can compose with or
// reorder against its neighbours, so that folding scalar by scalar would be wrong.
struct Entry {
    std::uint8_t length = 0;
    bool unsafe = false;
    char bytes[14] = {};
};
using Block = std::array<Entry, 256>;

constexpr std::size_t blockCount = 0x110000 / 256;

std::unique_ptr<Block> buildBlock(std::size_t block) {
    auto table = std::make_unique<Block>();
    for (std::size_t low = 0; low < 256; ++low) {
        const auto c = static_cast<UChar32>(block * 256 + low);
        Entry& e = (*table)[low];
        if (U_IS_SURROGATE(c)) continue;  // never decoded from UTF-8
        char input[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(input, length, c);
        const std::string folded = foldSlowly(std::string_view(input, static_cast<std::size_t>(length)));
        // A folding that does not fit the entry is never cut short; the flag sends any text
        // containing it to foldSlowly().
        if (folded.size() > sizeof e.bytes) {
            e.unsafe = true;
            continue;
        }
        // A lone non-spacing mark folds to nothing, so this loop does not run and the entry stays
        // safe with length 0: "e" followed by U+0301 gives "e" plus nothing.
        for (int32_t i = 0; i < static_cast<int32_t>(folded.size());) {
            UChar32 out;
            U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(folded.data()), i,
                            static_cast<int32_t>(folded.size()), out);
            // A non-zero combining class can reorder, and a quick check other than yes can compose
            // with what precedes. U+1161 is such a case: after U+1100 it composes to U+AC00, which
            // separate lookups would miss.
            if (u_getCombiningClass(out) != 0 || u_getIntPropertyValue(out, UCHAR_NFC_QUICK_CHECK) != UNORM_YES)
                e.unsafe = true;
        }
        e.length = static_cast<std::uint8_t>(folded.size());
        std::copy(folded.begin(), folded.end(), e.bytes);
    }
    return table;
}

class FoldingTables {
public:
    // Splits the code point into block and position: U+0451 is block 4, entry 0x51. A block is not
    // changed once call_once has built it, so the returned reference can be read without a lock.
    const Entry& entry(UChar32 c) {
        const auto block = static_cast<std::size_t>(c) >> 8;
        std::call_once(built_[block], [&] { blocks_[block] = buildBlock(block); });
        return (*blocks_[block])[static_cast<std::size_t>(c) & 0xff];
    }

private:
    std::array<std::once_flag, blockCount> built_;
    std::array<std::unique_ptr<Block>, blockCount> blocks_;
};

FoldingTables& tables() {
    static FoldingTables* instance = new FoldingTables();  // kept for the life of the process
    return *instance;
}

constexpr std::array<char, 128> asciiFolding = [] {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}();

}  // namespace

std::string foldForSearch(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto size = static_cast<int32_t>(s.size());
    FoldingTables& t = tables();
    for (int32_t i = 0; i < size;) {
        if (bytes[i] < 0x80) {
            out.push_back(asciiFolding[bytes[i]]);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, size, c);
        const Entry& e = t.entry(c);
        if (e.unsafe) return foldSlowly(s);
        out.append(e.bytes, e.length);
    }
    return out;
}

// The category becomes a single bit, so one AND tests all three groups.
bool isAlphanumeric(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace penwise::text
