#pragma once

#include <string>
#include <string_view>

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

// True for Unicode letters, marks and numbers (general categories L, M, N).
bool isAlphanumeric(char32_t scalar);

}  // namespace penwise::text
