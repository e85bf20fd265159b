/*
 * Checks how plain text, paragraphs and tables are cut into passages with an optional section
 * label. Text is split at line breaks, its words are joined by single spaces, and long lines are
 * divided by size, while table rows become one passage each with cells named by the header. Two
 * tests hold faster one-pass functions to the result of a simpler route: `textFilePassages` to
 * decoding and then `chunkText`, and `chunkParagraphs` to `chunkText` on the joined text. Errors
 * are compared as well as passages, so which failure is reported first is part of what must be
 * kept.
 */
#include "Core/Documents/DocumentPassages.h"

#include <gtest/gtest.h>

#include "Core/Documents/DocumentText.h"
#include "Core/Foundation/Text.h"

using namespace penwise;
using enum DocumentImportError;

namespace {

DocumentImportLimits limits() { return DocumentImportLimits::standard(); }

// Drops the section labels, for tests that care just about where the text is cut.
std::vector<std::string> texts(const std::vector<ReferenceSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}

// The space goes before each word but the first, so n words of length k have n * k + n - 1
// characters: 200 words of five letters make 1199.
std::string repeatWords(const std::string& word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
    return out;
}

}  // namespace

TEST(ChunkText, JoinsWordsAndKeepsLinesApart) {
    // CRLF and the line separator U+2028 both end a passage, tabs and runs of spaces shrink to one
    // space, and the empty last line adds nothing.
    auto passages = chunkText("  one\t two   three \r\nfour\u2028five\n\n", std::nullopt, limits());
    ASSERT_TRUE(passages.has_value());
    EXPECT_EQ(texts(*passages), (std::vector<std::string>{"one two three", "four", "five"}));
    EXPECT_EQ(passages->front().section, std::nullopt);

    auto paged = chunkText("text", std::string("Page 3"), limits());
    EXPECT_EQ(paged->front(), (ReferenceSegment{"text", "Page 3"}));
    EXPECT_TRUE(chunkText(" \n\t ", std::nullopt, limits())->empty());
}

TEST(ChunkText, PassageSizes) {
    // 300 five-letter words: 200 words (1199 scalars), then 100; the next line starts afresh.
    auto passages = chunkText(repeatWords("abcde", 300) + "\nnext", std::nullopt, limits());
    ASSERT_TRUE(passages.has_value());
    ASSERT_EQ(passages->size(), 3u);
    // A 201st word would bring 1199 to 1205 scalars, so it opens the next passage. Words are not
    // split to fill the remaining space.
    EXPECT_EQ((*passages)[0].text, repeatWords("abcde", 200));
    EXPECT_EQ((*passages)[0].text.size(), 1199u);
    EXPECT_EQ((*passages)[1].text, repeatWords("abcde", 100));
    EXPECT_EQ((*passages)[2].text, "next");

    // A long word stands alone, with no empty passage before it; scalars, not bytes, count.
    const std::string longWord(1500, 'w');
    auto alone = chunkText("ab " + longWord + " cd", std::nullopt, limits());
    EXPECT_EQ(texts(*alone), (std::vector<std::string>{"ab", longWord, "cd"}));
    // Each letter takes two bytes, so 2000 of them are 4000 bytes and still pass as one word. The
    // 2001st scalar makes the text malformed, while the 1500-letter word above was merely given a
    // passage of its own.
    std::string cyrillic;
    for (int i = 0; i < 2000; ++i) cyrillic += "ж";
    EXPECT_EQ(chunkText(cyrillic, std::nullopt, limits())->size(), 1u);
    EXPECT_EQ(chunkText(cyrillic + "ж", std::nullopt, limits()).error(), malformed);
}

TEST(ChunkText, Limits) {
    DocumentImportLimits small = limits();
    small.maximumTextCharacters = 10;
    EXPECT_TRUE(chunkText("0123456789", std::nullopt, small).has_value());
    EXPECT_EQ(chunkText("0123456789a", std::nullopt, small).error(), tooLarge);

    // The row limit counts passages here. Each short line makes one, so two fit and the third
    // fails.
    DocumentImportLimits rows = limits();
    rows.maximumRows = 2;
    EXPECT_TRUE(chunkText("a\nb", std::nullopt, rows).has_value());
    EXPECT_EQ(chunkText("a\nb\nc", std::nullopt, rows).error(), tooLarge);
}

// The one pass of a text file gives what decoding and then cutting give, failures included.
TEST(TextFilePassages, SameAsDecodingThenCutting) {
    // One scalar over the longest word accepted, so by itself it yields `malformed`. The cases
    // below place it near other faults to fix which error wins.
    const std::string longWord = [] {
        std::string w;
        for (int i = 0; i < 2001; ++i) w += "ж";
        return w;
    }();
    // The small limits make the length check compete with the other errors; the second set lowers
    // just the row limit, so that too many passages can be seen apart from too much text.
    DocumentImportLimits small = limits();
    small.maximumTextCharacters = 40;
    small.maximumRows = 3;
    DocumentImportLimits fewRows = limits();
    fewRows.maximumRows = 3;
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF  one\t two   three \r\nfour\u2028five\u2029six\u0085seven\v\feight\n\n",
        "a\u00A0b\u3000c\u1680d\u2000e\u202Ff\u205Fg \xEF\xBB\xBFh",  // spaces that end no line; a mark mid-text
        repeatWords("abcde", 300) + "\nnext",
        "ab " + std::string(1500, 'w') + " cd",
        longWord,                     // malformed
        longWord + " \x01",           // unreadable comes first
        longWord + " \xC3(",          // so does invalid UTF-8
        "a\nb\nc\nd\ne " + longWord,  // too many passages, before the long word
        std::string(45, 'x'),         // too long for the small limits, whatever else
        longWord + " " + std::string(45, 'x'),
        "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9",
        "zero\u200Bwidth",  // a format character
        "nul\0byte",
        "del\x7F",
        "\xED\xA0\x80",                                    // an encoded surrogate
        "\xF4\x90\x80\x80",                                // beyond U+10FFFF
        "\xE4\xB8",                                        // cut short
        "\xFF\xFE" + std::string("a\0 \0b\0\n\0c\0", 10),  // UTF-16
        "\xFE\xFF" + std::string("\0a\0\x01", 4),
        "\xFF\xFE"
        "a",
    };
    for (const std::string& bytes : cases) {
        for (const DocumentImportLimits& l : {limits(), small, fewRows}) {
            // Decoding covers the whole input before any cutting, so its error wins even when the
            // bad byte follows an overlong word. A single pass must therefore not return
            // `malformed` until it knows that the rest of the text decodes.
            std::expected<std::vector<ReferenceSegment>, DocumentImportError> twoSteps;
            if (auto text = decodePlainText(bytes))
                twoSteps = chunkText(*text, std::nullopt, l);
            else
                twoSteps = std::unexpected(text.error());
            EXPECT_EQ(textFilePassages(bytes, l), twoSteps)
                << bytes.substr(0, 60) << " / " << l.maximumTextCharacters << " / " << l.maximumRows;
        }
    }
    // A few of them by their result.
    EXPECT_EQ(texts(*textFilePassages("\xEF\xBB\xBF one  two\r\nthree\u2028four", limits())),
              (std::vector<std::string>{"one two", "three", "four"}));
    EXPECT_EQ(textFilePassages(longWord + " \x01", limits()).error(), unreadable);
    // The text has 2001 + 1 + 45 = 2047 scalars against a limit of 40, and that is reported ahead
    // of the overlong word.
    EXPECT_EQ(textFilePassages(longWord + " " + std::string(45, 'x'), small).error(), tooLarge);
    // The lines a, b and c use up the three passages and d crosses the limit before the long word
    // is reached.
    EXPECT_EQ(textFilePassages("a\nb\nc\nd\ne " + longWord, fewRows).error(), tooLarge);
    EXPECT_EQ(textFilePassages(longWord, limits()).error(), malformed);
}

TEST(TableSegments, NamesCellsByHeader) {
    // A blank header cell, or a cell beyond the header's end, is named by its position, counted
    // from 1. Empty cells are left out, so the last row keeps just its city. The header is row 1,
    // so data starts at row 2.
    const Table table = {{"Name", "", "City"}, {"Ann", "x", "Oslo", "extra"}, {"", "", "Rome"}};
    auto passages = tableSegments(table, "CSV", limits());
    ASSERT_TRUE(passages.has_value());
    EXPECT_EQ(*passages,
              (std::vector<ReferenceSegment>{{"Name: Ann; Column 2: x; City: Oslo; Column 4: extra", "CSV, row 2"},
                                             {"City: Rome", "CSV, row 3"}}));
    EXPECT_TRUE(tableSegments({{"only", "header"}}, "CSV", limits())->empty());
    EXPECT_TRUE(tableSegments({}, "CSV", limits())->empty());
    // A header with no cells gives no passages, even though the row below it has a value.
    EXPECT_TRUE(tableSegments({{}, {"a"}}, "CSV", limits())->empty());
}

TEST(TableSegments, RowNumbersCountKeptRowsAfterParsing) {
    // The parser drops the blank line before rows are numbered, so "1,2" is row 2 although it is
    // on the third line.
    auto rows = parseCSV("h1,h2\n\n1,2\n", limits());
    auto passages = tableSegments(*rows, "CSV", limits());
    EXPECT_EQ(*passages, (std::vector<ReferenceSegment>{{"h1: 1; h2: 2", "CSV, row 2"}}));
}

TEST(TableSegments, LimitAndCancellation) {
    DocumentImportLimits small = limits();
    small.maximumTextCharacters = 8;
    EXPECT_TRUE(tableSegments({{"h"}, {"1234"}}, "S", small).has_value());  // "h: 1234" is 7
    // "h: 5" adds 4 scalars to the 7 before it, and 11 exceeds 8. Each row would fit alone, so the
    // limit applies to the sum.
    EXPECT_EQ(tableSegments({{"h"}, {"1234"}, {"5"}}, "S", small).error(), ImportError{tooLarge});
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(tableSegments({{"h"}, {"1"}}, "S", limits(), source.get_token()).error(), ImportError{ImportCancelled{}});
}

// Paragraphs are cut as the text that joins them by blank lines would be, with the same
// passages and the same first failure, whatever white space, line breaks and limits they meet.
TEST(ChunkParagraphs, AsTheJoinedText) {
    const std::string longWord(2001, 'w');
    // The inputs put white space and line breaks at the edges of paragraphs, leave some paragraphs
    // empty, make some long enough for several passages, and use text whose byte and scalar counts
    // differ. In "x\xCC\x81 y" the combining mark is a scalar of its own, making four.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"one"},
        {"one", "two"},
        {"one ", " two", "three\n", "\nfour", "", "five"},
        {"  \t", "\u2028", "a\u3000b\u00A0c", "d\r\ne"},
        {repeatWords("word", 500), repeatWords("\u0441\u043B\u043E\u0432\u043E", 300), "tail"},
        {"short", longWord, "after"},
        {"a", "b", longWord},  // too many passages at a blank line comes before the long word
        {"\xE5\xAE\xA2\xE6\x88\xB7 \xE6\x9C\x8D\xE5\x8A\xA1", "x\xCC\x81 y", "z"},
    };
    for (const auto& paragraphs : cases) {
        std::string joined;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) joined += (i ? "\n\n" : "") + paragraphs[i];
        // The limits sit around the exact length: the byte count, the scalar count, and one less
        // than that. For empty text the last two are 0 and -1, which the constructor raises to 1.
        for (const std::int64_t characters :
             {std::int64_t{8'000'000}, std::int64_t(joined.size()), std::int64_t(text::scalarCount(joined)),
              std::int64_t(text::scalarCount(joined)) - 1, std::int64_t{5}}) {
            for (const std::int64_t rows : {std::int64_t{100'000}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}) {
                // Just the last two arguments vary, the text and row limits. The same object goes
                // to both functions, so a difference can come only from the cutting.
                const DocumentImportLimits l(1 << 20, 1 << 20, 64, characters, rows);
                EXPECT_EQ(chunkParagraphs(paragraphs, l), chunkText(joined, std::nullopt, l))
                    << joined.substr(0, 40) << " " << characters << " " << rows;
            }
        }
    }
}
