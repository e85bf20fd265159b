/*
 * Decodes the bytes of a text document to UTF-8 and splits CSV text into a table.
 * decodePlainText() accepts UTF-8 or marked UTF-16, and refuses text with forbidden controls.
 * parseCSV() picks the delimiter from the first line, then walks the text with one
 * CharacterCursor. It compares whole user-perceived characters, so a comma or quote that carries a
 * combining mark is cell content, not syntax. Cells collect into a row and rows into the table,
 * with size limits and cancellation checked on the way.
 */
#include "DocumentText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <optional>

#include "DocumentCharacters.h"
#include "Text.h"

namespace penwise {
namespace {

// `i` must lie inside the text, at the start of a scalar; a malformed sequence decodes to U+FFFD.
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
    if (b0 == 0xFF && b1 == 0xFE) little = true;
    else if (b0 == 0xFE && b1 == 0xFF) little = false;
    else return std::nullopt;
    auto unit = [&](std::size_t i) {
        const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
        return static_cast<char16_t>(hi << 8 | lo);
    };
    std::string out;
    // One two-byte unit needs at most three bytes in UTF-8, and a surrogate pair turns four bytes
    // into four, so the string never has to grow.
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        UChar32 c = unit(i);
        if (U16_IS_LEAD(c)) {
            // The size test comes first, so unit() never reads past the end when the text stops
            // after a lead surrogate.
            if (i + 2 >= bytes.size() || !U16_IS_TRAIL(unit(i + 2))) return std::nullopt;
            c = U16_GET_SUPPLEMENTARY(c, unit(i + 2));
            // Skips the trail unit already used: D83D DE00 gives the single scalar U+1F600.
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

// Steps through user-perceived characters. Plain ASCII, the common case, is decided without
// ICU; any character that may combine with what follows is left to the break iterator.
class CharacterCursor {
public:
    explicit CharacterCursor(std::string_view s) : s_(s) {}
    ~CharacterCursor() {
        if (text_) utext_close(text_);
    }
    // The cursor owns text_; a copy would close it a second time.
    CharacterCursor(const CharacterCursor&) = delete;
    CharacterCursor& operator=(const CharacterCursor&) = delete;

    // The end of the character that starts at `i` (a boundary).
    std::size_t next(std::size_t i) {
        const auto c = static_cast<unsigned char>(s_[i]);
        if (c < 0x80) {
            if (i + 1 >= s_.size()) return i + 1;
            const auto d = static_cast<unsigned char>(s_[i + 1]);
            // CR LF is a single character, so later code sees one line break, not two.
            if (c == '\r') return d == '\n' ? i + 2 : i + 1;
            // A control never joins what follows, and neither do two ASCII characters other than
            // CR LF. Only a printable ASCII character before a non-ASCII one goes on to the class
            // checks.
            if (c < 0x20 || c == 0x7F || d < 0x80) return i + 1;
        }
        // Between two scalars whose break classes can never join, the boundary is certain.
        const auto n = static_cast<int32_t>(s_.size());
        // `j` becomes the end of the first scalar, the answer whenever the two scalars cannot
        // join. `k` only reads ahead.
        int32_t j = static_cast<int32_t>(i);
        UChar32 first, second;
        U8_NEXT_OR_FFFD(bytes(), j, n, first);
        if (j >= n) return static_cast<std::size_t>(j);
        const int firstClass = u_getIntPropertyValue(first, UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (firstClass == U_GCB_CONTROL || firstClass == U_GCB_LF) return static_cast<std::size_t>(j);
        int32_t k = j;
        U8_NEXT_OR_FFFD(bytes(), k, n, second);
        const int secondClass = u_getIntPropertyValue(second, UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (secondClass == U_GCB_CONTROL || secondClass == U_GCB_CR || secondClass == U_GCB_LF)
            return static_cast<std::size_t>(j);
        const bool joinsNext = firstClass == U_GCB_PREPEND || firstClass == U_GCB_ZWJ ||
                               firstClass == U_GCB_REGIONAL_INDICATOR || firstClass == U_GCB_L ||
                               firstClass == U_GCB_V || firstClass == U_GCB_T || firstClass == U_GCB_LV ||
                               firstClass == U_GCB_LVT;
        const bool extends = secondClass == U_GCB_EXTEND || secondClass == U_GCB_ZWJ ||
                             secondClass == U_GCB_SPACING_MARK;
        if (!joinsNext && !extends) return static_cast<std::size_t>(j);
        return slow(i);
    }

private:
    std::size_t slow(std::size_t i) {
        if (!iterator_ && !failed_) start();
        if (failed_) {  // no break data: one character per scalar
            int32_t offset = static_cast<int32_t>(i);
            U8_FWD_1(reinterpret_cast<const uint8_t*>(s_.data()), offset, static_cast<int32_t>(s_.size()));
            return static_cast<std::size_t>(offset);
        }
        // next() continues cheaply when the iterator already stands at `i`. After characters
        // decided without it, or a fresh pass from the start, following() has to seek.
        const int32_t b = last_ == static_cast<int32_t>(i) ? iterator_->next() : iterator_->following(static_cast<int32_t>(i));
        last_ = b == icu::BreakIterator::DONE ? -1 : b;
        return b == icu::BreakIterator::DONE ? s_.size() : static_cast<std::size_t>(b);
    }

    // Runs on the first pair that needs ICU, so simple text never opens an iterator. ICU calls do
    // nothing once the status holds an error, so one check at the end covers them all.
    void start() {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, s_.data(), static_cast<int64_t>(s_.size()), &status);
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && iterator_) iterator_->setText(text_, status);
        failed_ = U_FAILURE(status) || !iterator_;
    }

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(s_.data()); }

    // Not owned: the text must outlive the cursor, since text_ reads it in place too.
    std::string_view s_;
    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
    // The boundary the iterator stands on, or -1 when there is none to continue from.
    int32_t last_ = -1;
    bool failed_ = false;
};

constexpr std::size_t maximumCellScalars = 4000;
constexpr std::size_t maximumFields = 256;
constexpr std::size_t cancellationSpacing = 1024;

// Counts up to the first line break: "a;b;c,d" has two semicolons against one comma and gives ';'.
// A tie, or neither, gives ','.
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

}  // namespace

std::expected<std::string, DocumentImportError> decodePlainText(std::string bytes) {
    std::string text;
    // UTF-16 with a mark contains the byte 0xFF, which valid UTF-8 never does, so trying UTF-8
    // first cannot misread it.
    if (text::isValidUtf8(bytes)) {
        text = std::move(bytes);
    } else if (auto utf16 = decodeUtf16(bytes)) {
        text = std::move(*utf16);
    } else {
        return std::unexpected(DocumentImportError::unreadable);
    }
    if (document::findForbiddenControl(text) != text.size()) return std::unexpected(DocumentImportError::unreadable);
    // decodeUtf16() keeps the mark as U+FEFF, so this one step removes it for both encodings.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

std::expected<Table, ImportError> parseCSV(std::string_view text, const DocumentImportLimits& limits,
                                           std::stop_token stop) {
    using enum DocumentImportError;
    if (text::scalarCount(text) > static_cast<std::size_t>(limits.maximumTextCharacters))
        return std::unexpected(tooLarge);
    CharacterCursor cursor(text);
    const char delimiter = chooseDelimiter(text, cursor);
    const auto maximumRows = static_cast<std::size_t>(limits.maximumRows);

    Table rows;
    TableRow row;
    std::string cell;
    std::size_t cellScalars = 0;
    // quoteClosed holds from a cell's closing quote until the cell is finished; in between only
    // white space may follow.
    bool inQuotes = false, quoteClosed = false;

    auto finishCell = [&]() -> std::optional<DocumentImportError> {
        // Tested before adding, so a row may have 256 cells and the next one fails. Trimming
        // applies to quoted content too.
        if (row.size() >= maximumFields || cellScalars > maximumCellScalars) return tooLarge;
        row.emplace_back(text::trimWhiteSpace(cell));
        cell.clear();
        cellScalars = 0;
        quoteClosed = false;
        return std::nullopt;
    };
    auto finishRow = [&]() -> std::optional<DocumentImportError> {
        bool kept = false;
        for (const std::string& c : row) kept = kept || !c.empty();
        // Rows with only empty cells are dropped and do not count toward the limit; a header row
        // does.
        if (kept) rows.push_back(std::move(row));
        row.clear();
        if (rows.size() > maximumRows) return tooLarge;
        return std::nullopt;
    };

    std::size_t count = 0, nextCheck = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        // The test is >= because an escaped quote advances count by two and could step over the
        // exact value.
        if (count >= nextCheck) {
            if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
            nextCheck += cancellationSpacing;
        }
        std::size_t j = cursor.next(i);
        const std::string_view character = text.substr(i, j - i);
        const bool isQuote = character == "\"";
        if (inQuotes) {
            if (isQuote) {
                const std::size_t k = j < text.size() ? cursor.next(j) : j;
                // A doubled quote inside quotes stands for one: "a ""b""" gives the cell a "b". A
                // quote followed by anything else, or by the end of the text, closes the cell.
                if (k > j && text.substr(j, k - j) == "\"") {
                    cell += '"';
                    ++cellScalars;
                    j = k;
                    ++count;
                } else {
                    inQuotes = false;
                    quoteClosed = true;
                }
            } else {
                cell += character;
                // The limit is in scalars, and one character may hold several; a single byte is
                // always one.
                cellScalars += character.size() == 1 ? 1 : text::scalarCount(character);
            }
        } else if (isQuote) {
            // A quote may only open an empty cell, so ab"c is malformed, as is a space before the
            // opening quote.
            if (!cell.empty() || quoteClosed) return std::unexpected(malformed);
            inQuotes = true;
        } else if (character.size() == 1 && character[0] == delimiter) {
            if (auto failure = finishCell()) return std::unexpected(*failure);
        } else if (const UChar32 first = decodeAt(text, i); isLineBreak(first)) {
            if (auto failure = finishCell()) return std::unexpected(*failure);
            if (auto failure = finishRow()) return std::unexpected(*failure);
        } else {
            // White space after the closing quote joins the cell here, and finishCell() trims it
            // away.
            if (quoteClosed && !isWhiteSpace(first)) return std::unexpected(malformed);
            cell += character;
            cellScalars += character.size() == 1 ? 1 : text::scalarCount(character);
        }
        // Checked for each character, so an unclosed quote cannot gather the rest of a large text
        // into one cell.
        if (cellScalars > maximumCellScalars) return std::unexpected(tooLarge);
        i = j;
    }
    if (inQuotes) return std::unexpected(malformed);
    // Text that ends with a line break has nothing pending. Without one the last row is finished
    // below, and "a," gives two cells, the second empty.
    if (row.empty() && cell.empty() && !quoteClosed) return rows;
    if (auto failure = finishCell()) return std::unexpected(*failure);
    if (auto failure = finishRow()) return std::unexpected(*failure);
    return rows;
}

}  // namespace penwise
