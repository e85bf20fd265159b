// Folds the input for search the fast, table-driven way and the plain way (ICU's normalisers
// over the whole text, then a scalar-by-scalar split into pieces) and aborts when they differ.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Context/SearchFolding.h"

namespace {

// Decomposing first turns an accented letter into a base letter plus marks, so the filter can drop
// the marks: É becomes E and U+0301, folds to e and U+0301, and ends as e. The final NFC pass
// rejoins what NFD split but the filter kept, such as Hangul syllables.
std::string slowFold(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    // fromUTF8 puts U+FFFD in place of ill-formed bytes, so any input gives valid text, and the
    // fast fold must treat such bytes the same way to match.
    icu::UnicodeString text = icu::Normalizer2::getNFDInstance(status)->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length(); i += U16_LENGTH(text.char32At(i)))
        if (u_charType(text.char32At(i)) != U_NON_SPACING_MARK) kept.append(text.char32At(i));
    const icu::UnicodeString composed = icu::Normalizer2::getNFCInstance(status)->normalize(kept, status);
    // One check covers both normalisations, because ICU calls do nothing once status holds a
    // failure.
    if (U_FAILURE(status)) std::abort();
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// A piece is an unbroken run of letters, marks and numbers: "a1, b" gives "a1" and "b".
std::vector<std::string> slowPieces(const std::string& folded) {
    std::vector<std::string> out;
    std::string current;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(folded);
    for (int32_t i = 0; i < u.length(); i += U16_LENGTH(u.char32At(i))) {
        const UChar32 c = u.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) {
            // toUTF8String appends, so current grows by one code point at a time.
            icu::UnicodeString(c).toUTF8String(current);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is emptied before the next run.
            current.clear();
        }
    }
    // A run that reaches the end of the text has no separator to close it.
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

[[noreturn]] void differ(const char* what, std::string_view fast, std::string_view slow) {
    std::fprintf(stderr, "%s differ:\n fast %.*s\n slow %.*s\n", what, static_cast<int>(fast.size()), fast.data(),
                 static_cast<int>(slow.size()), slow.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // One FoldedText for every input, as the retriever reuses its buffers.
    static penwise::text::FoldedText folded;
    penwise::text::foldForSearch(input, folded);
    const std::string slow = slowFold(input);
    if (folded.text() != slow) differ("foldings", folded.text(), slow);
    if (penwise::text::foldForSearch(input) != slow)
        differ("fresh foldings", penwise::text::foldForSearch(input), slow);
    const std::vector<std::string> pieces = slowPieces(slow);
    // Equal counts keep the index below within both lists.
    if (folded.pieceCount() != pieces.size()) differ("piece counts", folded.text(), slow);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (folded.piece(i) != pieces[i]) differ("pieces", folded.piece(i), pieces[i]);
    return 0;
}
