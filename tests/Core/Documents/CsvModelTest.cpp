// The CSV reader against a model that walks the text one user-perceived character at a time
// with ICU's break iterator, on random texts built from pieces that join or split characters
// around quotes, delimiters and line breaks.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "Core/Documents/DocumentText.h"
#include "Core/Foundation/Text.h"

using namespace penwise;

namespace {

// Returns the byte offset at which each character ends. ICU indexes UTF-8 text by byte, so the
// offsets can cut the string directly. "a\r\nb" gives 1, 3 and 4, because CR LF is a single
// character; empty text gives no offsets.
std::vector<std::size_t> characterEnds(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    it->setText(text, status);
    std::vector<std::size_t> ends;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        ends.push_back(static_cast<std::size_t>(b));
    utext_close(text);
    return ends;
}

// Needs at least one byte, which holds for the slices made in model(). Ill-formed UTF-8 yields
// U+FFFD instead of failing.
UChar32 firstScalar(std::string_view s) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

// Covers LF, VT, FF, CR, NEL and the Unicode line and paragraph separators. Callers pass a
// character's first scalar, so CR LF is recognised by its CR and counts as one break.
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The reading rules, one character at a time.
std::expected<Table, ImportError> model(std::string_view text, const DocumentImportLimits& limits) {
    using enum DocumentImportError;
    const std::vector<std::size_t> ends = characterEnds(text);
    std::vector<std::string_view> characters;
    // start takes the old ends[k] before k moves on, so the slices touch: ends 1, 3 and 4 give
    // bytes 0-1, 1-3 and 3-4.
    for (std::size_t k = 0, start = 0; k < ends.size(); start = ends[k++])
        characters.push_back(text.substr(start, ends[k] - start));

    // The first line decides the delimiter, and quotes are not considered while counting.
    // Semicolons need a strict majority: "a;b;c,d" has two against one and splits at semicolons,
    // while a tie, or neither, means a comma. A semicolon with a combining mark is a different
    // character and is not counted.
    std::size_t semicolons = 0, commas = 0;
    for (std::string_view c : characters) {
        if (isLineBreak(firstScalar(c))) break;
        semicolons += c == ";";
        commas += c == ",";
    }
    const std::string delimiter = semicolons > commas ? ";" : ",";

    Table rows;
    TableRow row;
    std::string cell;
    std::size_t scalars = 0;
    bool inQuotes = false, quoteClosed = false;
    auto finishCell = [&]() -> std::optional<DocumentImportError> {
        // Tested before the cell is added, so a row may hold 256 cells and the 257th fails. The
        // length is the one before trimming, so white space at the edges counts too.
        if (row.size() >= 256 || scalars > 4000) return tooLarge;
        row.emplace_back(text::trimWhiteSpace(cell));
        cell.clear();
        scalars = 0;
        quoteClosed = false;
        return std::nullopt;
    };
    auto finishRow = [&]() -> std::optional<DocumentImportError> {
        // A row whose cells are all empty is dropped and does not count towards the row limit.
        // With a limit of 3, the fourth kept row is what fails.
        bool kept = false;
        for (const std::string& c : row) kept = kept || !c.empty();
        if (kept) rows.push_back(row);
        row.clear();
        if (rows.size() > static_cast<std::size_t>(limits.maximumRows)) return tooLarge;
        return std::nullopt;
    };
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const std::string_view c = characters[k];
        if (inQuotes) {
            if (c == "\"") {
                // Two quotes in a row inside quotes stand for one, and the extra ++k skips the
                // second: "a""b" in quotes reads as a"b. A quote joined to a combining mark does
                // not compare equal and stays ordinary text.
                if (k + 1 < characters.size() && characters[k + 1] == "\"") {
                    cell += '"';
                    ++scalars;
                    ++k;
                } else {
                    inQuotes = false;
                    quoteClosed = true;
                }
            } else {
                cell += c;
                scalars += text::scalarCount(c);
            }
        } else if (c == "\"") {
            // The cell is tested untrimmed, so even one space before an opening quote makes the
            // text malformed.
            if (!cell.empty() || quoteClosed) return std::unexpected(malformed);
            inQuotes = true;
        } else if (c == delimiter) {
            if (auto failure = finishCell()) return std::unexpected(*failure);
        } else if (isLineBreak(firstScalar(c))) {
            // The cell has to be finished first, or the row would be judged and stored without its
            // last cell. A break inside quotes does not get here; the branch above takes it as
            // text.
            if (auto failure = finishCell()) return std::unexpected(*failure);
            if (auto failure = finishRow()) return std::unexpected(*failure);
        } else {
            // After a closing quote, white space may follow up to the delimiter. It is added and
            // counted like text, then trimmed away by finishCell.
            if (quoteClosed && !u_hasBinaryProperty(firstScalar(c), UCHAR_WHITE_SPACE))
                return std::unexpected(malformed);
            cell += c;
            scalars += text::scalarCount(c);
        }
        // Checked after each character, so the earliest failure wins: a cell of 4001 letters
        // followed by a stray quote is too large, not malformed. The tests compare the error as
        // well, so this order matters.
        if (scalars > 4000) return std::unexpected(tooLarge);
    }
    if (inQuotes) return std::unexpected(malformed);
    // Text that ends in a line break has nothing pending and gets no further row. After "a," the
    // row already holds a cell, so the empty last cell is still added.
    if (row.empty() && cell.empty() && !quoteClosed) return rows;
    if (auto failure = finishCell()) return std::unexpected(*failure);
    if (auto failure = finishRow()) return std::unexpected(*failure);
    return rows;
}

}  // namespace

TEST(CsvModel, AgreesOnRandomTextsOfTrickyPieces) {
    // Repeated entries raise the odds: three of the 27 pieces are quotes, so about one pick in
    // nine is one.
    const std::vector<std::string> pieces = {"\"",
                                             "\"",
                                             "\"",
                                             ",",
                                             ",",
                                             ";",
                                             "\n",
                                             "\r",
                                             "\r\n",
                                             " ",
                                             "\t",
                                             "a",
                                             "xy",
                                             "\xCC\x81",          // combining acute (extends)
                                             "\xE0\xA4\x83",      // Devanagari visarga (spacing mark)
                                             "\xD8\x80",          // Arabic number sign (prepended)
                                             "\xE2\x80\x8D",      // zero-width joiner
                                             "\xED\x95\x9C",      // Hangul syllable (LV)
                                             "\xE1\x84\x80",      // Hangul choseong (L)
                                             "\xF0\x9F\x87\xB0",  // regional indicator
                                             "\xF0\x9F\x91\xA8",  // an emoji
                                             "\xE2\x80\xA8",
                                             "\xC2\x85",
                                             "\xC2\xA0",
                                             "\xE3\x80\x80",
                                             "\xE5\xAE\xA2",
                                             "\xE2\x80\x9C"};
    DocumentImportLimits limits = DocumentImportLimits::standard();
    // A low limit lets texts of at most 23 pieces run into it often.
    limits.maximumRows = 3;
    // The fixed seed replays the same texts on each run. Taking remainders avoids the standard
    // distributions, whose results differ between libraries.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40'000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
        const auto expected = model(text, limits);
        const auto actual = parseCSV(text, limits);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << text;
        if (expected)
            ASSERT_EQ(*actual, *expected) << text;
        else
            ASSERT_EQ(actual.error(), expected.error()) << text;
    }
}

TEST(CsvModel, AgreesOnLongCells) {
    DocumentImportLimits limits = DocumentImportLimits::standard();
    // In order: 4000 letters fit and 4001 do not; 3999 letters and a doubled quote make exactly
    // 4000; the same with a trailing space makes 4001, though trimming would remove it; and 4000
    // quoted letters followed by two spaces are too large at the first space, before the z can be
    // malformed.
    for (const std::string& text :
         {std::string(4000, 'x') + ",y", std::string(4001, 'x') + ",y", "\"" + std::string(3999, 'x') + "\"\"\"",
          "\"" + std::string(3999, 'x') + "\"\"\" ", "\"" + std::string(4000, 'x') + "\"  z"}) {
        const auto expected = model(text, limits);
        const auto actual = parseCSV(text, limits);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << text.size();
        if (expected)
            EXPECT_EQ(*actual, *expected);
        else
            EXPECT_EQ(actual.error(), expected.error());
    }
}

// Runs of ordinary text are passed over sixteen bytes at a time: a byte that may end a cell
// is found at every offset of those blocks, in and out of quotes.
TEST(CsvModel, AgreesWhereSpecialBytesFallInLongRuns) {
    const DocumentImportLimits limits = DocumentImportLimits::standard();
    const std::vector<std::string> pieces = {
        "\"",           ",",        ";",        "\n",       "\r",       "\r\n",     "\v",           "\f",
        "\t",           " ",        "\x7F",     "\xC2\x85", "\xC2\xA0", "\xC2\xAD", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\x9C", "\xCC\x81", "\xD8\x80", "\"\""};
    // The second filler is 32 bytes long, hence the extra bound on the offset. Offsets 25, 27 and
    // 28 fall inside its multi-byte characters, so the piece also lands amid ill-formed UTF-8.
    for (const std::string& filler : {std::string(48, 'a'), std::string(24, '\x01') + "\xD0\xB4\xE5\xAE\xA2xyz"}) {
        for (const std::string& piece : pieces) {
            for (std::size_t offset = 0; offset <= 34 && offset <= filler.size(); ++offset) {
                const std::string body = filler.substr(0, offset) + piece + filler.substr(offset);
                // The "h,g" line settles on the comma, so a semicolon in the body is text. In the
                // last form the body is its own first line, and there a semicolon becomes the
                // delimiter.
                for (const std::string& text : {"h,g\n" + body + ",z\n", "h,g\n\"" + body + "\",z", body}) {
                    const auto expected = model(text, limits);
                    const auto actual = parseCSV(text, limits);
                    ASSERT_EQ(actual.has_value(), expected.has_value()) << text;
                    if (expected)
                        ASSERT_EQ(*actual, *expected) << text;
                    else
                        ASSERT_EQ(actual.error(), expected.error()) << text;
                }
            }
        }
    }
}

// A cell's scalars are counted once its bytes pass the limit: cells of two-byte characters
// whose bytes are past it while their scalars are not, built in one run or quote by quote.
TEST(CsvModel, AgreesOnLongCellsOfWideCharacters) {
    const DocumentImportLimits limits = DocumentImportLimits::standard();
    // Each character is two bytes and one scalar: 4000 of them take 8000 bytes and still fit.
    auto wide = [](std::size_t count) {
        std::string s;
        for (std::size_t k = 0; k < count; ++k) s += "\xD0\xB4";
        return s;
    };
    // Within a quoted cell each pair reads as one quote, so it too is two bytes for one scalar.
    auto quotes = [](std::size_t count) {
        std::string s;
        for (std::size_t k = 0; k < count; ++k) s += "\"\"";
        return s;
    };
    // The cases sit on both sides of 4000 scalars: 3999 + 1 fits and 3999 + 2 does not, 2100 +
    // 1900 fits and 2100 + 1901 does not. One space after 3999 quoted characters fits, two are too
    // many. The last cell has 3000 + 1 + 999 = 4000 scalars but one character fewer, as the accent
    // joins the letter before it.
    for (const std::string& text :
         {wide(4000) + ",y", wide(4001) + ",y", std::string(3999, 'x') + wide(1) + ",y",
          std::string(3999, 'x') + wide(2) + ",y", "\"" + wide(2100) + quotes(1900) + "\"",
          "\"" + wide(2100) + quotes(1901) + "\"", "\"" + wide(3999) + "\"" + " ,z", "\"" + wide(3999) + "\"" + "  ,z",
          "\"" + wide(4000) + "\"\"\"", "a\n" + wide(3000) + "\xCC\x81" + wide(999) + "\n"}) {
        const auto expected = model(text, limits);
        const auto actual = parseCSV(text, limits);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << text.size();
        if (expected)
            EXPECT_EQ(*actual, *expected);
        else
            EXPECT_EQ(actual.error(), expected.error());
    }
}
