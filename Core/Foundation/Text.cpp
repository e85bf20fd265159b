/*
 * Measures, cuts, trims, validates and folds UTF-8 text with ICU, working on byte offsets instead
 * of converting to UTF-16. Two small decoders step over one scalar forwards or backwards, and
 * trimming, scalar counting, prefixes and repair are loops around them. Grapheme functions share
 * one boundary walker and differ only in their callbacks. Trimming and the prefix functions return
 * views into the caller's bytes, so those bytes must outlive the result.
 */
#include "Core/Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace penwise::text {
namespace {

// Decodes the scalar at byte offset i and advances i; invalid input gives U+FFFD.
UChar32 next(std::string_view s, std::size_t& i) {
    // Requires i < s.size(). Even an invalid sequence consumes at least one byte, which is what
    // lets the callers' loops end.
    int32_t offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(offset);
    return c;
}

// Decodes the scalar ending at byte offset i and moves i back to its start.
UChar32 previous(std::string_view s, std::size_t& i) {
    // Requires i > 0, as there must be a byte to step back over.
    int32_t offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), 0, offset, c);
    i = static_cast<std::size_t>(offset);
    return c;
}

bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Walks grapheme boundaries over the UTF-8 bytes without converting them. The callback gets
// each boundary's byte offset and returns false to stop.
template <class F>
void forEachGraphemeBoundary(std::string_view s, F&& f) {
    // ICU calls return at once when the status already holds a failure, so one check after both
    // calls covers them.
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        // Without break data, fall back to one character per scalar.
        for (std::size_t i = 0; i < s.size();) {
            next(s, i);
            if (!f(i)) return;
        }
        return;
    }
    it->setText(ut, status);
    // The first next() gives the end of the first cluster, so offset 0 is not reported and the
    // last boundary is s.size(). Empty text gives no callback.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        if (!f(static_cast<std::size_t>(b))) break;
    utext_close(ut);
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        // U8_NEXT yields a negative value for an ill-formed sequence, unlike the U+FFFD variant,
        // which could not be told from a real U+FFFD in the text.
        if (c < 0) return false;
    }
    return true;
}

std::string_view trimWhiteSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t after = begin;
        if (!isWhiteSpace(next(s, after))) break;
        begin = after;
    }
    std::size_t end = s.size();
    // Stopping at begin makes text of nothing but white space come out empty.
    while (end > begin) {
        std::size_t before = end;
        if (!isWhiteSpace(previous(s, before))) break;
        end = before;
    }
    return s.substr(begin, end - begin);
}

std::size_t scalarCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) next(s, i);
    return count;
}

std::size_t graphemeCount(std::string_view s) {
    std::size_t count = 0;
    forEachGraphemeBoundary(s, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view prefixGraphemes(std::string_view s, std::size_t count) {
    // Zero needs its own case: the callback tests after counting a boundary, so it would otherwise
    // keep one cluster.
    if (count == 0) return s.substr(0, 0);
    // Starting at the full size returns the whole text when it has fewer than `count` clusters.
    // For "abc" and 2, the boundaries 1 and 2 are seen and the cut falls at 2, giving "ab".
    std::size_t end = s.size(), seen = 0;
    forEachGraphemeBoundary(s, [&](std::size_t boundary) {
        if (++seen < count) return true;
        end = boundary;
        return false;
    });
    return s.substr(0, end);
}

std::string_view prefixScalars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n) next(s, i);
    return s.substr(0, i);
}

std::string_view prefixBytes(std::string_view s, std::size_t bytes) {
    if (bytes >= s.size()) return s;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t after = i;
        next(s, after);
        // For "aé" (3 bytes) and a limit of 2, "a" ends at 1 and fits, "é" would end at 3, so the
        // result is "a".
        if (after > bytes) break;
        i = after;
    }
    return s.substr(0, i);
}

std::string caseFold(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return std::string(s);
    const std::string clean = isValidUtf8(s) ? std::string(s) : sanitizeUtf8(s);
    // Folding can lengthen text, so this size is only a first guess. Ten U+0390 take 20 bytes and
    // get a buffer of 38, but fold to 60; the overflow reports 60 and the second attempt fits.
    std::string out(clean.size() + clean.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The overflow left by the first attempt must be cleared, or ICU would refuse the second
        // call.
        status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<int32_t>(out.size()), clean.data(),
                                          static_cast<int32_t>(clean.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return clean;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return clean;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    // Only a starting size: a single invalid byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c = next(s, i);
        char buf[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);  // c is a valid scalar or U+FFFD
        out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

}  // namespace penwise::text
