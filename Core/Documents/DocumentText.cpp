#include "Core/Documents/DocumentText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <memory>
#include <optional>

#include "Core/Documents/DocumentCharacters.h"
#include "Core/Foundation/Text.h"

namespace penwise {
namespace {

UChar32 decodeAt(std::string_view s, std::size_t i) {
    int32_t offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
    return c;
}

bool isWhiteSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// UTF-16 with a byte-order mark to UTF-8, keeping the mark as U+FEFF. Without a mark, with an
// odd length or with unpaired surrogates: nothing.
std::optional<std::string> decodeUtf16(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    bool little;
    if (b0 == 0xFF && b1 == 0xFE)
        little = true;
    else if (b0 == 0xFE && b1 == 0xFF)
        little = false;
    else
        return std::nullopt;
    auto unit = [&](std::size_t i) {
        const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
        return static_cast<char16_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        UChar32 c = unit(i);
        if (U16_IS_LEAD(c)) {
            if (i + 2 >= bytes.size() || !U16_IS_TRAIL(unit(i + 2))) return std::nullopt;
            c = U16_GET_SUPPLEMENTARY(c, unit(i + 2));
            i += 2;
        } else if (U16_IS_TRAIL(c)) {
            return std::nullopt;
        }
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

bool joinsNext(int breakClass) {
    return breakClass == U_GCB_PREPEND || breakClass == U_GCB_ZWJ || breakClass == U_GCB_REGIONAL_INDICATOR ||
           breakClass == U_GCB_L || breakClass == U_GCB_V || breakClass == U_GCB_T || breakClass == U_GCB_LV ||
           breakClass == U_GCB_LVT;
}

bool extendsPrevious(int breakClass) {
    return breakClass == U_GCB_EXTEND || breakClass == U_GCB_ZWJ || breakClass == U_GCB_SPACING_MARK;
}

int breakClass(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK); }

// Steps through user-perceived characters. Plain ASCII, the common case, is decided without
// ICU; any character that may combine with what follows is left to the break iterator.
class CharacterCursor {
public:
    explicit CharacterCursor(std::string_view s) : s_(s) {}
    ~CharacterCursor() {
        if (text_) utext_close(text_);
    }
    CharacterCursor(const CharacterCursor&) = delete;
    CharacterCursor& operator=(const CharacterCursor&) = delete;

    // The end of the character that starts at `i` (a boundary).
    std::size_t next(std::size_t i) {
        const auto c = static_cast<unsigned char>(s_[i]);
        if (c < 0x80) {
            if (i + 1 >= s_.size()) return i + 1;
            const auto d = static_cast<unsigned char>(s_[i + 1]);
            if (c == '\r') return d == '\n' ? i + 2 : i + 1;
            if (c < 0x20 || c == 0x7F || d < 0x80) return i + 1;
        }
        // Between two scalars whose break classes can never join, the boundary is certain.
        const auto n = static_cast<int32_t>(s_.size());
        int32_t j = static_cast<int32_t>(i);
        UChar32 first, second;
        U8_NEXT_OR_FFFD(bytes(), j, n, first);
        if (j >= n) return static_cast<std::size_t>(j);
        const int firstClass = breakClass(first);
        if (firstClass == U_GCB_CONTROL || firstClass == U_GCB_LF) return static_cast<std::size_t>(j);
        int32_t k = j;
        U8_NEXT_OR_FFFD(bytes(), k, n, second);
        const int secondClass = breakClass(second);
        if (secondClass == U_GCB_CONTROL || secondClass == U_GCB_CR || secondClass == U_GCB_LF)
            return static_cast<std::size_t>(j);
        if (!joinsNext(firstClass) && !extendsPrevious(secondClass)) return static_cast<std::size_t>(j);
        return slow(i);
    }

    // Whether a character starts at `i`, which is not between a carriage return and a line feed.
    bool isBoundary(std::size_t i) {
        if (i == 0 || i >= s_.size()) return true;
        const auto before = static_cast<unsigned char>(s_[i - 1]);
        const auto at = static_cast<unsigned char>(s_[i]);
        if (before < 0x80 && at < 0x80) return true;
        if (before >= 0x80) {
            int32_t j = static_cast<int32_t>(i);
            UChar32 previous;
            U8_PREV_OR_FFFD(bytes(), 0, j, previous);
            if (joinsNext(breakClass(previous))) return slowIsBoundary(i);
        }
        if (at >= 0x80) {
            int32_t j = static_cast<int32_t>(i);
            UChar32 following;
            U8_NEXT_OR_FFFD(bytes(), j, static_cast<int32_t>(s_.size()), following);
            if (extendsPrevious(breakClass(following))) return slowIsBoundary(i);
        }
        return true;
    }

private:
    std::size_t slow(std::size_t i) {
        if (!iterator_ && !failed_) start();
        if (failed_) {  // no break data: one character per scalar
            int32_t offset = static_cast<int32_t>(i);
            U8_FWD_1(reinterpret_cast<const uint8_t*>(s_.data()), offset, static_cast<int32_t>(s_.size()));
            return static_cast<std::size_t>(offset);
        }
        const int32_t b =
            last_ == static_cast<int32_t>(i) ? iterator_->next() : iterator_->following(static_cast<int32_t>(i));
        last_ = b == icu::BreakIterator::DONE ? -1 : b;
        return b == icu::BreakIterator::DONE ? s_.size() : static_cast<std::size_t>(b);
    }

    bool slowIsBoundary(std::size_t i) {
        if (!iterator_ && !failed_) start();
        if (failed_) return true;  // no break data: one character per scalar
        last_ = -1;
        return iterator_->isBoundary(static_cast<int32_t>(i));
    }

    void start() {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, s_.data(), static_cast<int64_t>(s_.size()), &status);
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && iterator_) iterator_->setText(text_, status);
        failed_ = U_FAILURE(status) || !iterator_;
    }

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(s_.data()); }

    std::string_view s_;
    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
    int32_t last_ = -1;
    bool failed_ = false;
};

constexpr std::size_t maximumCellScalars = 4000;
constexpr std::size_t maximumFields = 256;

char chooseDelimiter(std::string_view text, CharacterCursor& cursor) {
    std::size_t semicolons = 0, commas = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t j = cursor.next(i);
        if (isLineBreak(decodeAt(text, i))) break;
        if (j - i == 1) {
            semicolons += text[i] == ';';
            commas += text[i] == ',';
        }
        i = j;
    }
    return semicolons > commas ? ';' : ',';
}

// Reads CSV rows cell by cell. Runs of text that hold no quote, delimiter or line break are
// taken whole; only at those bytes does it ask whether they stand as characters of their own
// (a combining mark or a prepended mark joins them to their neighbours).
class CsvReader {
public:
    CsvReader(std::string_view text, char delimiter, const DocumentImportLimits& limits, CharacterCursor& cursor,
              std::stop_token stop);
    std::expected<Table, ImportError> read();

private:
    std::optional<ImportError> afterClosingQuote(std::size_t& i);
    std::size_t findSpecial(std::size_t i) const;
    bool standsAlone(std::size_t p);
    std::size_t nextScalar(std::size_t p) const;
    std::size_t lineBreakEnd(std::size_t p) const;
    // Adds to the cell; false when the cell grew too long.
    bool append(std::string_view characters);
    std::optional<DocumentImportError> finishCell();
    std::optional<ImportError> finishRow();

    std::string_view text_;
    char delimiter_;
    std::size_t maximumRows_;
    CharacterCursor& cursor_;
    std::stop_token stop_;
    std::array<bool, 256> special_{};
    Table rows_;
    TableRow row_;
    std::string cell_;
    std::size_t cellScalars_ = 0, countedBytes_ = 0;  // the scalars of the first countedBytes_ of cell_
    bool inQuotes_ = false, quoteClosed_ = false;
};

}  // namespace

std::expected<std::string, DocumentImportError> decodePlainText(std::string bytes) {
    std::string text;
    // UTF-8 is checked, and searched for controls, in one pass.
    if (const document::PlainTextScan scan = document::scanPlainText(bytes); scan.valid) {
        if (scan.forbidden != bytes.size()) return std::unexpected(DocumentImportError::unreadable);
        text = std::move(bytes);
    } else if (auto utf16 = decodeUtf16(bytes)) {
        text = std::move(*utf16);
        if (document::findForbiddenControl(text) != text.size())
            return std::unexpected(DocumentImportError::unreadable);
    } else {
        return std::unexpected(DocumentImportError::unreadable);
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

std::expected<Table, ImportError> parseCSV(std::string_view text, const DocumentImportLimits& limits,
                                           std::stop_token stop) {
    // A text has no more scalars than bytes: only a longer one is counted.
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    if (text.size() > maximumScalars && document::scalarCount(text) > maximumScalars)
        return std::unexpected(DocumentImportError::tooLarge);
    CharacterCursor cursor(text);
    const char delimiter = chooseDelimiter(text, cursor);
    return CsvReader(text, delimiter, limits, cursor, std::move(stop)).read();
}

namespace {

CsvReader::CsvReader(std::string_view text, char delimiter, const DocumentImportLimits& limits, CharacterCursor& cursor,
                     std::stop_token stop)
    : text_(text),
      delimiter_(delimiter),
      maximumRows_(static_cast<std::size_t>(limits.maximumRows)),
      cursor_(cursor),
      stop_(std::move(stop)) {
    for (const char b : {'"', delimiter, '\n', '\v', '\f', '\r'}) special_[static_cast<unsigned char>(b)] = true;
    special_[0xC2] = special_[0xE2] = true;  // lead bytes of U+0085, U+2028 and U+2029
}

std::expected<Table, ImportError> CsvReader::read() {
    using enum DocumentImportError;
    if (!text_.empty() && stop_.stop_requested()) return std::unexpected(ImportCancelled{});
    std::size_t i = 0;
    while (i < text_.size()) {
        if (quoteClosed_) {
            if (auto failure = afterClosingQuote(i)) return std::unexpected(*failure);
            continue;
        }
        // Text up to the next byte that may matter is part of the cell as it stands.
        const std::size_t p = inQuotes_ ? std::min(text_.find('"', i), text_.size()) : findSpecial(i);
        if (!append(text_.substr(i, p - i))) return std::unexpected(tooLarge);
        if (p == text_.size()) break;
        const char c = text_[p];
        const bool alone = (c == '"' || c == delimiter_) && standsAlone(p);
        if (inQuotes_) {
            if (!alone) {
                i = p + 1;
                if (!append(text_.substr(p, 1))) return std::unexpected(tooLarge);
            } else if (p + 1 < text_.size() && text_[p + 1] == '"' && standsAlone(p + 1)) {
                i = p + 2;  // a doubled quote stands for one
                if (!append("\"")) return std::unexpected(tooLarge);
            } else {
                i = p + 1;
                inQuotes_ = false;
                quoteClosed_ = true;
            }
        } else if (alone && c == '"') {
            if (!cell_.empty()) return std::unexpected(malformed);
            i = p + 1;
            inQuotes_ = true;
        } else if (alone) {
            i = p + 1;
            if (auto failure = finishCell()) return std::unexpected(*failure);
        } else if (const std::size_t end = lineBreakEnd(p); end > p) {
            i = end;
            if (auto failure = finishCell()) return std::unexpected(*failure);
            if (auto failure = finishRow()) return std::unexpected(*failure);
        } else {
            // Not what it seemed: an ordinary character.
            i = nextScalar(p);
            if (!append(text_.substr(p, i - p))) return std::unexpected(tooLarge);
        }
    }
    if (inQuotes_) return std::unexpected(malformed);
    if (row_.empty() && cell_.empty() && !quoteClosed_) return std::move(rows_);
    if (auto failure = finishCell()) return std::unexpected(*failure);
    if (auto failure = finishRow()) return std::unexpected(*failure);
    return std::move(rows_);
}

// After a closing quote only white space may follow until the cell ends; characters are taken
// one at a time, each judged by its first scalar.
std::optional<ImportError> CsvReader::afterClosingQuote(std::size_t& i) {
    using enum DocumentImportError;
    const std::size_t j = cursor_.next(i);
    const std::string_view character = text_.substr(i, j - i);
    const UChar32 first = decodeAt(text_, i);
    if (character == "\"") return malformed;
    if (character.size() == 1 && character[0] == delimiter_) {
        i = j;
        return finishCell();
    }
    if (isLineBreak(first)) {
        i = j;
        if (auto failure = finishCell()) return failure;
        return finishRow();
    }
    if (!isWhiteSpace(first)) return malformed;
    i = j;
    if (!append(character)) return tooLarge;
    return std::nullopt;
}

std::size_t CsvReader::findSpecial(std::size_t i) const {
    const std::size_t n = text_.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: the quote, the delimiter, the line breaks 0x0A to 0x0D and the
    // lead bytes 0xC2 and 0xE2, the bytes special_ marks.
    const __m128i quote = _mm_set1_epi8('"'), delimiter = _mm_set1_epi8(delimiter_);
    const __m128i lineFeed = _mm_set1_epi8('\n'), three = _mm_set1_epi8(3);
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2)), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i));
        const __m128i breaks = _mm_sub_epi8(v, lineFeed);  // 0 to 3 for 0x0A to 0x0D
        const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, delimiter)),
                                           _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(breaks, three), breaks),
                                                        _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, e2))));
        if (const int mask = _mm_movemask_epi8(found); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && !special_[static_cast<unsigned char>(text_[i])]) ++i;
    return i;
}

bool CsvReader::standsAlone(std::size_t p) { return cursor_.isBoundary(p) && cursor_.isBoundary(p + 1); }

std::size_t CsvReader::nextScalar(std::size_t p) const {
    auto offset = static_cast<int32_t>(p);
    U8_FWD_1(reinterpret_cast<const uint8_t*>(text_.data()), offset, static_cast<int32_t>(text_.size()));
    return static_cast<std::size_t>(offset);
}

// The end of the line break that starts at `p` (a carriage return and line feed together), or
// `p` when none does. A line break always starts a character of its own.
std::size_t CsvReader::lineBreakEnd(std::size_t p) const {
    if (!isLineBreak(decodeAt(text_, p))) return p;
    if (text_.substr(p, 2) == "\r\n") return p + 2;
    return nextScalar(p);
}

// The cell's scalars are counted only once its bytes could be too many: a cell of at most
// maximumCellScalars bytes holds no more scalars than that.
bool CsvReader::append(std::string_view characters) {
    cell_ += characters;
    if (cell_.size() <= maximumCellScalars) return true;
    cellScalars_ += document::scalarCount(std::string_view(cell_).substr(countedBytes_));
    countedBytes_ = cell_.size();
    return cellScalars_ <= maximumCellScalars;
}

std::optional<DocumentImportError> CsvReader::finishCell() {
    if (row_.size() >= maximumFields || cellScalars_ > maximumCellScalars) return DocumentImportError::tooLarge;
    row_.emplace_back(text::trimWhiteSpace(cell_));
    cell_.clear();
    cellScalars_ = countedBytes_ = 0;
    quoteClosed_ = false;
    return std::nullopt;
}

std::optional<ImportError> CsvReader::finishRow() {
    if (stop_.stop_requested()) return ImportCancelled{};
    bool kept = false;
    for (const std::string& c : row_) kept = kept || !c.empty();
    if (kept) rows_.push_back(std::move(row_));
    row_.clear();
    if (rows_.size() > maximumRows_) return DocumentImportError::tooLarge;
    return std::nullopt;
}

}  // namespace

}  // namespace penwise
