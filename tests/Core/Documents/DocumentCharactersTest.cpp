#include "Core/Documents/DocumentCharacters.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

#include "Core/Foundation/Text.h"

using namespace penwise;

namespace {

std::string utf8(UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool isScalar(UChar32 c) { return c < 0xD800 || c > 0xDFFF; }

bool isForbidden(UChar32 c) {
    if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0xFEFF) return false;
    const int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

}  // namespace

// Every scalar between two letters: the searches find exactly the characters of their class,
// whatever bytes its UTF-8 form shares with others.
TEST(DocumentCharacters, AgreeWithTheUnicodePropertiesForEveryScalar) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (!isScalar(c)) continue;
        const std::string s = "a" + utf8(c) + "b";
        const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        ASSERT_EQ(document::findWhiteSpace(s), space ? 1u : s.size()) << std::hex << c;
        ASSERT_EQ(document::spanWhiteSpace(s.substr(1)), space ? s.size() - 2 : 0u) << std::hex << c;
        ASSERT_EQ(document::findForbiddenControl(s), isForbidden(c) ? 1u : s.size()) << std::hex << c;
        ASSERT_EQ(document::scalarCount(s), 3u) << std::hex << c;
    }
}

TEST(DocumentCharacters, LineBreaks) {
    for (std::string yes : {"a\nb", "\r", "\v", "\f", "x\xC2\x85", "\xE2\x80\xA8", "y\xE2\x80\xA9z"})
        EXPECT_TRUE(document::containsLineBreak(yes)) << yes;
    for (std::string no : {"", "a b\t", "\xC2\xA0", "\xE2\x80\xAF", "\xE3\x80\x80", "\xE2\x80"})
        EXPECT_FALSE(document::containsLineBreak(no)) << no;
}

TEST(DocumentCharacters, SpansAndSearchesStopWhereTheyShould) {
    const std::string mixed = " \t\xE3\x80\x80\xC2\xA0word\xE2\x80\x83next";
    EXPECT_EQ(document::spanWhiteSpace(mixed), 7u);
    EXPECT_EQ(document::findWhiteSpace(mixed.substr(7)), 4u);
    EXPECT_EQ(document::findWhiteSpace("\xE5\xAE\xA2\xE6\x88\xB7"), 6u);
    EXPECT_EQ(document::spanWhiteSpace(""), 0u);
    EXPECT_EQ(document::findForbiddenControl("ok\xE2\x80\x8Bzero-width"), 2u);
    EXPECT_EQ(document::scalarCount("Сәлем 😀"), text::scalarCount("Сәлем 😀"));
}

// Ill-formed bytes are read safely and belong to no class.
TEST(DocumentCharacters, IllFormedBytesAreNoMember) {
    for (std::string bad : {"\x80", "\xC2", "\xE2\x80", "\xE3\x80", "\xF0\x9F", "\xFF", "\xC0\xA0"}) {
        EXPECT_EQ(document::findWhiteSpace(bad), bad.size());
        EXPECT_EQ(document::spanWhiteSpace(bad), 0u);
        EXPECT_EQ(document::findForbiddenControl(bad), bad.size());
        EXPECT_FALSE(document::containsLineBreak(bad));
    }
}

// Word-at-a-time reading gives the answers of the scalar-by-scalar one wherever a sequence
// falls against the eight-byte words, and at either end of the text.
TEST(DocumentCharacters, ValidityAndCountsAtEveryOffset) {
    const std::string pieces[] = {
        "",
        "plain",
        "\xD0\xA1\xD3\x99",
        "\xF0\x9F\x98\x80",
        "\xE5\xAE\xA2",
        "\xEF\xBB\xBF",
        "\x80",
        "\xC2",
        "\xE2\x80",
        "\xF0\x9F\x98",
        "\xFF",
        "\xC0\xA0",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xE0\x80\xAF",
        "\xF8\x88\x80\x80\x80",
        std::string("\0", 1),
    };
    for (const std::string& piece : pieces) {
        for (std::size_t before = 0; before <= 9; ++before) {
            for (std::size_t after : {0u, 1u, 7u, 8u, 12u}) {
                const std::string s = std::string(before, 'a') + piece + std::string(after, 'z') + piece;
                EXPECT_EQ(document::isValidUtf8(s), text::isValidUtf8(s)) << before << " " << after;
                EXPECT_EQ(document::isValidUtf8(s.substr(before)), text::isValidUtf8(s.substr(before)));
                if (text::isValidUtf8(s)) {
                    EXPECT_EQ(document::scalarCount(s), text::scalarCount(s)) << s;
                }
            }
        }
    }
    // Ill-formed sequences count by their lead bytes.
    EXPECT_EQ(document::scalarCount("abcdefgh\x80\x80\xC2ijklmnop\xFF"), 18u);
}

// The one pass of a text import gives the answers of the three separate ones: for every scalar
// between two letters, and for pieces (controls, format characters, ill-formed bytes) at every
// offset against the eight-byte words of ASCII.
TEST(DocumentCharacters, PlainTextScanAgreesWithTheSeparateChecks) {
    auto expectSame = [](const std::string& s) {
        const document::PlainTextScan scan = document::scanPlainText(s);
        ASSERT_EQ(scan.valid, text::isValidUtf8(s)) << s;
        ASSERT_EQ(document::isValidUtf8(s), scan.valid) << s;
        if (!scan.valid) return;
        ASSERT_EQ(scan.forbidden, document::findForbiddenControl(s)) << s;
        ASSERT_EQ(scan.scalars, text::scalarCount(s)) << s;
    };
    for (UChar32 c = 0; c <= 0x10FFFF; ++c)
        if (isScalar(c)) expectSame("a" + utf8(c) + "b");
    const std::string pieces[] = {
        "",
        std::string("\0", 1),
        "\x01",
        "\x1F",
        "\x7F",
        "\t",
        "\n\r",
        " ",
        "~",
        "\xC2\x80",
        "\xC2\x85",
        "\xC2\xA0",
        "\xC2\xAD",
        "\xD0\xB4",
        "\xD8\x80",
        "\xE0\xA0\x80",
        "\xE1\xA0\x8E",
        "\xE2\x80\x8B",
        "\xE2\x80\xA8",
        "\xE5\xAE\xA2",
        "\xED\x9F\xBF",
        "\xEF\xBB\xBF",
        "\xEF\xBF\xB9",
        "\xF0\x90\x80\x80",
        "\xF3\xA0\x80\x81",
        "\xF4\x8F\xBF\xBF",
        "\x80",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xE5\xAE",
        "\xE5\x2E\xA2",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
    };
    for (const std::string& piece : pieces)
        for (std::size_t before = 0; before <= 9; ++before)
            for (std::size_t after : {0u, 1u, 7u, 8u, 9u, 16u})
                for (const std::string& filler :
                     {std::string("a"), std::string("\xD0\xB4"), std::string("\xE5\xAE\xA2")}) {
                    std::string s;
                    for (std::size_t k = 0; k < before; ++k) s += filler;
                    s += piece + std::string(after, 'z') + piece;
                    expectSame(s);
                    expectSame(s.substr(0, s.size() - piece.size() / 2));  // cut inside the last piece
                }
}

// Long runs of words are passed over sixteen bytes at a time: white space, and bytes that
// start it or resemble it, are found at every offset of those blocks.
TEST(DocumentCharacters, WhiteSpaceFoundAtEveryOffsetOfLongRuns) {
    auto firstWhiteSpace = [](std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            auto offset = static_cast<int32_t>(i);
            UChar32 c;
            U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
            if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return i;
            i = static_cast<std::size_t>(offset);
        }
        return s.size();
    };
    const std::string pieces[] = {" ",
                                  "\t",
                                  "\n",
                                  "\r",
                                  "\x1F",
                                  "\x21",
                                  "\xC2\x85",
                                  "\xC2\xA0",
                                  "\xC2\xA1",
                                  "\xE1\x9A\x80",
                                  "\xE1\x9A\x81",
                                  "\xE2\x80\x83",
                                  "\xE2\x80\x8B",
                                  "\xE2\x80\xA8",
                                  "\xE2\x81\x9F",
                                  "\xE3\x80\x80",
                                  "\xE3\x80\x81",
                                  "\xE4\xB8\xAD",
                                  "\xC2",
                                  "\xE2\x80"};
    for (const std::string& filler :
         {std::string(40, 'w'), std::string("\xE5\xAE\xA2\xD0\xB4x") + std::string(34, 'y')})
        for (const std::string& piece : pieces)
            for (std::size_t offset = 0; offset <= 34; ++offset) {
                const std::string s = filler.substr(0, offset) + piece + filler.substr(offset);
                ASSERT_EQ(document::findWhiteSpace(s), firstWhiteSpace(s)) << offset << " " << piece;
            }
}

// The count reads eight bytes at a time and the last few in one word: every length, with
// continuation bytes and others (ill-formed too) anywhere, against a byte-by-byte count.
TEST(DocumentCharacters, ScalarCountOfEveryLength) {
    const char bytes[] = {'a', '\x80', '\xBF', '\xC2', '\xE5', '\xFF', '\0', '\x7F', '\x40'};
    std::mt19937 random(20261217);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string s;
            for (std::size_t k = 0; k < length; ++k) s += bytes[random() % sizeof bytes];
            std::size_t expected = 0;
            for (const char c : s) expected += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            ASSERT_EQ(document::scalarCount(s), expected) << length;
            // The same bytes as a view into a longer text, so the last word reads no further.
            const std::string padded = "\x80\x80" + s + "\x80\x80\x80";
            ASSERT_EQ(document::scalarCount(std::string_view(padded).substr(2, length)), expected) << length;
        }
    }
}
