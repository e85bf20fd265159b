/*
 * Checks how text is measured against a limit, and how identifiers are read and written. A table
 * of named texts runs through one parameterised test, which compares the length left after
 * trimming with the expected count of Unicode scalars. Separate tests cover the comparison with a
 * limit and the parsing of UUIDs.
 */
#include <gtest/gtest.h>

#include "Core/Foundation/Uuid.h"
#include "Core/Generation/TextMetrics.h"

using namespace penwise;

struct LengthCase {
    const char* name;
    std::string text;
    std::size_t length;
};
// Without this, gtest would print a failing parameter as raw bytes instead of its name.
inline void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ServerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ServerLength, CountsScalarsAfterTrimming) {
    EXPECT_EQ(TextMetrics::serverLength(GetParam().text), GetParam().length);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. Lengths are neither bytes nor visible characters: a flag is one picture but two
// scalars, and an emoji of four UTF-8 bytes is one.
INSTANTIATE_TEST_SUITE_P(Cases, ServerLength,
                         ::testing::Values(LengthCase{"empty", "", 0},
                                           LengthCase{"only_blank", " \t\n\r\v\f \u0085", 0},
                                           LengthCase{"spaces_around", "  hi  ", 2},
                                           LengthCase{"inner_newlines", "a\n\nb", 4},
                                           LengthCase{"nbsp_and_ideographic_trimmed", "\u00A0x\u3000", 1},
                                           LengthCase{"line_and_paragraph_separators", "\u2028x\u2029", 1},
                                           LengthCase{"zero_width_joiner_kept", "x\u200D", 2},
                                           LengthCase{"combining_mark_counts", "e\u0301", 2},
                                           LengthCase{"flag_is_two", "\U0001F1F0\U0001F1FF", 2},
                                           LengthCase{"astral_emoji_is_one", "\U0001F600", 1}),
                         [](const auto& info) { return info.param.name; });

TEST(TextMetrics, FitsComparesWithTheLimit) {
    // Five characters with the blanks, but three once trimmed, so the limit is met exactly and
    // still fits.
    EXPECT_TRUE(TextMetrics::fits(" abc ", 3));
    EXPECT_FALSE(TextMetrics::fits("abc", 2));
    EXPECT_TRUE(TextMetrics::fits("", 0));
    // Even the empty text has length 0, which is above -1, so a negative limit admits nothing.
    EXPECT_FALSE(TextMetrics::fits("", -1));
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    auto lower = Uuid::parse("123e4567-e89b-12d3-a456-426614174000");
    auto upper = Uuid::parse("123E4567-E89B-12D3-A456-426614174000");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "123E4567-E89B-12D3-A456-426614174000");
    // Hyphens are required at their places, so the bare 32 digits, an underscore instead of a
    // hyphen and surrounding braces are refused, as is the "g" that is no hex digit.
    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400g",
                            "123e4567-e89b-12d3-a456_426614174000", "{123e4567-e89b-12d3-a456-426614174000}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(Uuid::parse(a.uuidString()), a);
}
