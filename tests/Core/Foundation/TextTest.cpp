#include <gtest/gtest.h>

#include "Core/Foundation/Text.h"

using namespace penwise::text;

struct TrimCase {
    const char* name;
    std::string input;
    std::string trimmed;
};
inline void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimWhiteSpace(GetParam().input), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimWhiteSpace,
                         ::testing::Values(TrimCase{"ascii", " \t\r\n hello \n", "hello"},
                                           TrimCase{"nbsp_and_ideographic", "\u00A0\u3000hi\u3000\u00A0", "hi"},
                                           TrimCase{"inner_kept", "  a  b  ", "a  b"},
                                           TrimCase{"only_space", " \u2028\u00A0 ", ""}, TrimCase{"empty", "", ""},
                                           // Zero-width space is not White_Space: it stays.
                                           TrimCase{"zero_width_space_kept", "\u200Bx\u200B", "\u200Bx\u200B"},
                                           TrimCase{"combining_mark_after_space_kept", " \u0301a ", "\u0301a"},
                                           TrimCase{"next_line", "\u0085x\u0085", "x"}),
                         [](const auto& info) { return info.param.name; });

struct CountCase {
    const char* name;
    std::string input;
    std::size_t scalars;
    std::size_t graphemes;
};
inline void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counting : public ::testing::TestWithParam<CountCase> {};

TEST_P(Counting, CountsScalarsAndGraphemeClusters) {
    EXPECT_EQ(scalarCount(GetParam().input), GetParam().scalars);
    EXPECT_EQ(graphemeCount(GetParam().input), GetParam().graphemes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Counting,
                         ::testing::Values(CountCase{"ascii", "abc", 3, 3}, CountCase{"cyrillic", "Привет", 6, 6},
                                           CountCase{"combining", "e\u0301", 2, 1},
                                           CountCase{"flag", "\U0001F1F0\U0001F1FF", 2, 1},
                                           CountCase{"family_zwj", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 5, 1},
                                           CountCase{"skin_tone", "\U0001F44D\U0001F3FD", 2, 1},
                                           CountCase{"crlf", "\r\n", 2, 1}, CountCase{"empty", "", 0, 0},
                                           // A lone continuation byte and a truncated sequence count as one each.
                                           CountCase{"invalid",
                                                     std::string("a\x80"
                                                                 "b\xE2\x82",
                                                                 5),
                                                     4, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(Text, PrefixesNeverSplitACharacter) {
    const std::string s = "aé\U0001F1F0\U0001F1FFz";  // a, é (2 bytes), flag (8 bytes), z
    EXPECT_EQ(prefixGraphemes(s, 2), "aé");
    EXPECT_EQ(prefixGraphemes(s, 3), "aé\U0001F1F0\U0001F1FF");
    EXPECT_EQ(prefixGraphemes(s, 0), "");
    EXPECT_EQ(prefixGraphemes(s, 99), s);
    EXPECT_EQ(prefixScalars(s, 3), "aé\U0001F1F0");
    EXPECT_EQ(prefixBytes(s, 2), "a");  // é would need byte 3
    EXPECT_EQ(prefixBytes(s, 3), "aé");
    EXPECT_EQ(prefixBytes(s, 100), s);
}

TEST(Text, CaseFoldingIsFullUnicodeFolding) {
    EXPECT_EQ(caseFold("Straße"), "strasse");
    EXPECT_EQ(caseFold("ПРИВЕТ Қазақ"), "привет қазақ");
    EXPECT_EQ(caseFold("ΣΊΣΥΦΟΣ"), caseFold("σίσυφος"));
    EXPECT_EQ(caseFold(""), "");
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("héllo \U0001F600"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_EQ(sanitizeUtf8("a\xFF"
                           "b"),
              "a\uFFFD"
              "b");
}
