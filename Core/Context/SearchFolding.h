#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise::text {

// Folds a text for matching that ignores case and diacritics: canonical decomposition,
// full Unicode case folding, removal of non-spacing marks (general category Mn), then
// canonical composition. "Ёлка" and "ЕЛКА" fold alike, as do "Café" and "cafe"; letters
// that are not a base letter with a mark (ә, қ, ø) stay as they are. Invalid UTF-8 reads
// as U+FFFD.
//
// Fast: each scalar's folding is looked up in tables built once per block of 256 code
// points; only text whose folding depends on neighbouring scalars (marks that compose or
// reorder, conjoining jamo) takes the full normalisation path.
std::string foldForSearch(std::string_view s);

// A folded text with its pieces: the maximal runs of alphanumeric scalars, as byte ranges.
class FoldedText {
public:
    const std::string& text() const { return text_; }
    std::size_t pieceCount() const { return boundCount_ / 2; }
    std::string_view piece(std::size_t i) const {
        return std::string_view(text_).substr(bounds_[2 * i], bounds_[2 * i + 1] - bounds_[2 * i]);
    }

private:
    friend void foldForSearch(std::string_view s, FoldedText& out);
    std::string text_;
    // Where pieces start and end, alternating; only the first boundCount_ are in use, so
    // that the buffer is kept, not cleared, from one text to the next.
    std::vector<std::uint32_t> bounds_;
    std::size_t boundCount_ = 0;
};

// Folds `s` into `out`, reusing its buffers, and finds the pieces on the way.
void foldForSearch(std::string_view s, FoldedText& out);

// True for Unicode letters, marks and numbers (general categories L, M, N).
bool isAlphanumeric(char32_t scalar);

}  // namespace penwise::text
