/*
 * Tests the stages before text is cut into passages: the clamping of import limits, the decoding
 * of bytes to UTF-8, and the parsing of CSV into rows of cells. Decoding accepts UTF-8, and UTF-16
 * when it starts with a byte-order mark, and refuses other input instead of guessing. The CSV
 * tests go through two helpers, one for inputs that must parse and one for those that must fail,
 * so each check compares a table or an error directly.
 */
#include "Core/Documents/DocumentText.h"

#include <gtest/gtest.h>

using namespace penwise;
using enum DocumentImportError;

namespace {

DocumentImportLimits limits() { return DocumentImportLimits::standard(); }

std::string utf16(std::u16string_view s, bool little, bool mark = true) {
    std::string out;
    // Writes one code unit in the chosen byte order: 'a' becomes 61 00 when little and 00 61 when
    // big. The mark goes through here too, so it comes out as FF FE or FE FF to match the units
    // after it.
    auto put = [&](char16_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    if (mark) put(0xFEFF);
    for (char16_t u : s) put(u);
    return out;
}

Table csv(std::string_view text) {
    auto rows = parseCSV(text, limits());
    // The fatal ASSERT macros need a function that returns void, so a failure is recorded here and
    // an empty table lets the caller's comparison go on.
    EXPECT_TRUE(rows.has_value()) << text;
    return rows.value_or(Table{});
}

ImportError csvError(std::string_view text, DocumentImportLimits l = limits()) {
    auto rows = parseCSV(text, l);
    EXPECT_FALSE(rows.has_value()) << text;
    // Calling `error()` on a successful result is undefined, so an unexpected success returns a
    // default error after the failure has been recorded.
    return rows ? ImportError{} : rows.error();
}

}  // namespace

TEST(DocumentImportLimits, ClampsToOneAndTheCaps) {
    // Zero and negative values both rise to 1, so a limit built this way is never zero or below.
    const DocumentImportLimits zero(0, 0, 0, 0, 0);
    EXPECT_EQ(zero, DocumentImportLimits(1, 1, 1, 1, 1));
    const DocumentImportLimits negative(-5, -5, -5, -5, -5);
    EXPECT_EQ(negative, DocumentImportLimits(1, 1, 1, 1, 1));
    const std::int64_t huge = 1'000'000'000'000;
    const DocumentImportLimits capped(huge, huge, huge, huge, huge);
    // The byte caps are 64 * 1024 * 1024.
    EXPECT_EQ(capped.maximumFileBytes, 67'108'864);
    EXPECT_EQ(capped.maximumExpandedBytes, 67'108'864);
    EXPECT_EQ(capped.maximumArchiveEntries, 8192);
    EXPECT_EQ(capped.maximumTextCharacters, 8'000'000);
    EXPECT_EQ(capped.maximumRows, 100'000);
}

TEST(DecodePlainText, Encodings) {
    EXPECT_EQ(decodePlainText("plain").value(), "plain");
    EXPECT_EQ(decodePlainText("\xEF\xBB\xBFwith mark").value(), "with mark");
    EXPECT_EQ(decodePlainText("\xEF\xBB\xBF\xEF\xBB\xBFtwo").value(), "\xEF\xBB\xBFtwo");  // only one mark goes
    EXPECT_EQ(decodePlainText(utf16(u"Привет, мир", true)).value(), "Привет, мир");
    EXPECT_EQ(decodePlainText(utf16(u"Сәлем 😀", false)).value(), "Сәлем 😀");
    // A mark in the middle is kept.
    EXPECT_EQ(decodePlainText("a\xEF\xBB\xBF"
                              "b")
                  .value(),
              "a\xEF\xBB\xBF"
              "b");
    // UTF-16 without a mark: ASCII becomes UTF-8 full of NUL, which is refused.
    EXPECT_EQ(decodePlainText(utf16(u"hello", true, false)).error(), unreadable);
    // Unmarked UTF-16 of other text, and single-byte code pages, are not guessed at.
    EXPECT_EQ(decodePlainText(utf16(u"Привет", true, false)).error(), unreadable);
    EXPECT_EQ(decodePlainText("\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0").error(), unreadable);  // Windows-1251
    // Unpaired surrogates are not UTF-16, whichever the byte order; a pair is one scalar.
    const std::u16string unpaired[] = {
        {u'a', char16_t(0xD800), u'b'},                          // a lead followed by no trail
        {u'a', char16_t(0xDC00), u'b'},                          // a trail with no lead
        {u'a', char16_t(0xD83D)},                                // a lead at the end
        {char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},  // a lead followed by a lead
    };
    for (const auto& units : unpaired) {
        for (bool little : {true, false}) {
            EXPECT_EQ(decodePlainText(utf16(units, little)).error(), unreadable) << little;
        }
    }
    const std::u16string paired = {u'a', char16_t(0xD83D), char16_t(0xDE00), u'b'};
    // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one scalar that takes four bytes
    // in UTF-8.
    EXPECT_EQ(decodePlainText(utf16(paired, true)).value(), "a\U0001F600b");
    EXPECT_EQ(decodePlainText(utf16(paired, false)).value(), "a\U0001F600b");
    // An odd length is not UTF-16 either.
    EXPECT_EQ(decodePlainText("\xFF\xFE"
                              "a")
                  .error(),
              unreadable);
}

TEST(DecodePlainText, ControlCharacters) {
    for (std::string ok : {"tab\there", "cr\rlf\n", "vt\vff\f", "nel\xC2\x85"})
        EXPECT_TRUE(decodePlainText(ok).has_value()) << ok;
    // The explicit length of 4 keeps the NUL in the string; from the literal alone it would end
    // after "nul". Invisible format characters are refused along with controls, although they are
    // well-formed UTF-8.
    for (std::string bad :
         {std::string("nul\0", 4), std::string("esc\x1B"), std::string("del\x7F"), std::string("soft\xC2\xADhyphen"),
          std::string("zwj\xE2\x80\x8D"), std::string("rlm\xE2\x80\x8F"), std::string("c1\xC2\x9B")})
        EXPECT_EQ(decodePlainText(bad).error(), unreadable) << bad;
}

TEST(ParseCSV, DelimiterChoice) {
    // The first line has two semicolons against one comma, so the semicolon wins. In the next case
    // they are level at one each, and the comma is taken.
    EXPECT_EQ(csv("a;b,c;d\n1;2,3;4"), (Table{{"a", "b,c", "d"}, {"1", "2,3", "4"}}));
    EXPECT_EQ(csv("a;b,c\n1;2,3"), (Table{{"a;b", "c"}, {"1;2", "3"}}));
    // Only the first line decides.
    EXPECT_EQ(csv("a,b\n1;2;3"), (Table{{"a", "b"}, {"1;2;3"}}));
}

TEST(ParseCSV, QuotingAndRows) {
    EXPECT_EQ(csv("name,note\n\"Smith, J\",\"said \"\"hi\"\"\"\n"),
              (Table{{"name", "note"}, {"Smith, J", "said \"hi\""}}));
    EXPECT_EQ(csv("a,b\n\"line one\nline two\",x"), (Table{{"a", "b"}, {"line one\nline two", "x"}}));
    // The blank line and the row holding just empty cells both disappear, and unquoted cells lose
    // the white space around them. Quoting does not save an empty row either, as the `""` case
    // below shows.
    EXPECT_EQ(csv("a,b\r\n\r\n,\n  1 ,\t2\r\n"), (Table{{"a", "b"}, {"1", "2"}}));
    EXPECT_EQ(csv("a,b\n\"x\"   ,y"), (Table{{"a", "b"}, {"x", "y"}}));
    EXPECT_EQ(csv("a,b\n\"\",\"\"\n"), (Table{{"a", "b"}}));
    EXPECT_EQ(csv(""), Table{});
    EXPECT_EQ(csv("only"), (Table{{"only"}}));
    // A quote that carries a combining mark is a character of its own, not a quote.
    EXPECT_EQ(csv("a\n\"\xCC\x81x"), (Table{{"a"}, {"\"\xCC\x81x"}}));
    EXPECT_EQ(csv("a\n,\xE0\xA4\x83x"), (Table{{"a"}, {",\xE0\xA4\x83x"}}));  // a spacing mark joins the delimiter
    // Cells are kept as whole user-perceived characters: a family emoji held together by joiners,
    // Hangul, and flags made of paired scalars. The parser accepts the joiner U+200D, which
    // `decodePlainText` refuses.
    EXPECT_EQ(csv("a\n\"👨‍👩‍👧\",한글,🇰🇿🇰🇿\n"),
              (Table{{"a"}, {"👨‍👩‍👧", "한글", "🇰🇿🇰🇿"}}));
    EXPECT_EQ(csv("a\n\u0600,x"), (Table{{"a"}, {"\u0600,x"}}));  // a prepended mark joins the delimiter
}

TEST(ParseCSV, Failures) {
    // A quoted cell must begin with its quote, end with one, and have no text after it. In the
    // fourth case the doubled quote stands for a literal one, so the cell is still open when the
    // input ends.
    EXPECT_EQ(csvError("a\n  \"x\""), ImportError{malformed});
    EXPECT_EQ(csvError("a\nb\"x\""), ImportError{malformed});
    EXPECT_EQ(csvError("a\n\"x\"y"), ImportError{malformed});
    EXPECT_EQ(csvError("a\n\"x\"\"y"), ImportError{malformed});
    EXPECT_EQ(csvError("a\n\"open"), ImportError{malformed});
    EXPECT_EQ(csvError(std::string(4001, 'x')), ImportError{tooLarge});
    EXPECT_TRUE(parseCSV(std::string(4000, 'x'), limits()).has_value());
    // After the "x", 256 commas make 257 fields, one too many. Dropping one comma gives 256, which
    // pass.
    std::string wide(256, ',');  // 257 fields
    EXPECT_EQ(csvError("x" + wide), ImportError{tooLarge});
    EXPECT_TRUE(parseCSV("x" + wide.substr(1), limits()).has_value());

    DocumentImportLimits few = limits();
    few.maximumRows = 2;
    // The header counts as a row and blank lines do not, so this input uses exactly the two
    // allowed.
    EXPECT_TRUE(parseCSV("h\n1\n\n\n", few).has_value());
    EXPECT_EQ(csvError("h\n1\n2", few), ImportError{tooLarge});
    // "h\n1234" has six characters and two rows, so it is within the row limit and fails on the
    // text limit of five.
    few.maximumTextCharacters = 5;
    EXPECT_EQ(csvError("h\n1234", few), ImportError{tooLarge});
}

TEST(ParseCSV, StopsWhenCancelled) {
    std::stop_source source;
    source.request_stop();
    // The input is valid CSV, so the error can come only from the stop requested beforehand.
    EXPECT_EQ(parseCSV("a,b\n1,2", limits(), source.get_token()).error(), ImportError{ImportCancelled{}});
}
