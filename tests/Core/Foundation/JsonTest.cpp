#include <gtest/gtest.h>

#include <clocale>

#include "Foundation/Json.h"

using namespace penwise;
using namespace penwise::json;

TEST(Json, AbsentAndNullGiveTheDefaultWrongTypeFails) {
    const Json j = *parse(R"({"n": null, "s": "x", "i": 5, "f": 5.0, "h": 5.5, "b": true, "big": 1e30})");
    EXPECT_EQ(field<std::string>(j, "missing", "d"), "d");
    EXPECT_EQ(field<std::string>(j, "n", "d"), "d");
    EXPECT_EQ(field<std::string>(j, "s", "d"), "x");
    EXPECT_FALSE(field<std::string>(j, "i", "d"));
    EXPECT_EQ(field<int>(j, "i", 0), 5);
    EXPECT_EQ(field<int>(j, "f", 0), 5);
    EXPECT_FALSE(field<int>(j, "h", 0));
    EXPECT_FALSE(field<std::int64_t>(j, "big", 0));
    EXPECT_FALSE(field<bool>(j, "i", false));
    EXPECT_FALSE(field<int>(j, "b", 0));
    EXPECT_EQ(field<double>(j, "i", 0.0), 5.0);
    EXPECT_EQ(optionalField<int>(j, "n").value(), std::nullopt);
    EXPECT_FALSE(requiredField<int>(j, "n"));
}

TEST(Json, IntegersOutOfRangeFail) {
    const Json j = *parse(R"({"a": 4294967296, "b": -1, "c": 18446744073709551615})");
    EXPECT_FALSE(field<std::int32_t>(j, "a", 0));
    EXPECT_FALSE(field<std::uint32_t>(j, "b", 0));
    EXPECT_FALSE(field<std::int64_t>(j, "c", 0));
    EXPECT_EQ(field<std::int64_t>(j, "a", 0), 4294967296LL);
}

TEST(Json, DatesMustBeRfc3339Strings) {
    const Json j = *parse(R"({"d": "2024-05-01T10:20:30Z", "n": 1714558830, "t": "yesterday"})");
    EXPECT_TRUE(field<Date>(j, "d", Date{}));
    EXPECT_FALSE(field<Date>(j, "n", Date{}));
    auto bad = field<Date>(j, "t", Date{});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("Not an RFC 3339 date: yesterday"), std::string::npos);
}

TEST(Json, ParseNeverThrows) {
    for (const char* text : {"", "{", "nul", "{\"a\":}", "\xFF\xFE", "[1,2"}) EXPECT_FALSE(parse(text)) << text;
    EXPECT_TRUE(parse("  {\"a\": [1, 2.5, \"\\u00e9\"]} "));
}

TEST(Json, ObjectReaderKeepsTheFirstFailure) {
    const Json j = *parse(R"({"a": "x", "b": "not a number", "c": true})");
    ObjectReader r(j);
    const std::string a = r.required<std::string>("a");
    const int b = r.get<int>("b", 7);
    const bool c = r.get<bool>("c", false);
    EXPECT_EQ(a, "x");
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(c);
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->message.rfind("b:", 0), 0u);
    EXPECT_FALSE(ObjectReader(*parse("[]")).finish(1));
}

TEST(Json, NumbersDoNotDependOnTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    const Json j = *parse(R"({"x": 1.5, "y": 1e3})");
    EXPECT_EQ(field<double>(j, "x", 0.0), 1.5);
    EXPECT_EQ(field<int>(j, "y", 0), 1000);
    EXPECT_EQ(dump(Json{{"x", 2.25}}), R"({"x":2.25})");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Json, IntegerFieldsReadTheLiteralNotARoundedDouble) {
    struct Case {
        const char* literal;
        std::optional<std::int64_t> value;  // none: the field fails
    };
    const Case cases[] = {
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775808.0", INT64_MIN},
        {"-9.223372036854775808e18", INT64_MIN},
        {"-9223372036854775809", std::nullopt},  // these round to -2^63 as doubles
        {"-9223372036854776832", std::nullopt},
        {"-9223372036854775808.5", std::nullopt},
        {"-9.223372036854775809e18", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775807.0", INT64_MAX},
        {"9.223372036854775807e18", INT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-18446744073709551616", std::nullopt},
        {"1e19", std::nullopt},
        {"1e400", std::nullopt},  // not even JSON we accept
        {"5.0", 5},
        {"-0.0", 0},
        {"0e5", 0},
        {"2E3", 2000},
        {"1.5e1", 15},
        {"12.0e-1", std::nullopt},
        {"1.00000000000000001", std::nullopt},  // rounds to 1.0
        {"0.05e2", 5},
        {"5.5", std::nullopt},
        {"1e-400", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto j = parse(std::string(R"({"n": )") + c.literal + "}");
        const auto value = j ? field<std::int64_t>(*j, "n", 42) : Result<std::int64_t>(std::unexpected(DecodeError{}));
        if (c.value) {
            ASSERT_TRUE(value) << c.literal;
            EXPECT_EQ(*value, *c.value) << c.literal;
        } else {
            EXPECT_FALSE(value) << c.literal;
        }
    }
    // Other widths check the same literal.
    const Json j = *parse(R"({"a": 2147483648.0, "b": -1.0, "c": 1.8446744073709551615e19, "d": 4294967295e0})");
    EXPECT_FALSE(field<std::int32_t>(j, "a", 0));
    EXPECT_FALSE(field<std::uint32_t>(j, "b", 0));
    EXPECT_EQ(field<std::uint64_t>(j, "c", 0), UINT64_MAX);
    EXPECT_EQ(field<std::uint32_t>(j, "d", 0), UINT32_MAX);
    // Doubles keep their value whatever their literal.
    EXPECT_EQ(field<double>(*parse(R"({"x": -9223372036854775809})"), "x", 0.0), -0x1p63);
    EXPECT_EQ(field<double>(*parse(R"({"x": 2.5e-1})"), "x", 0.0), 0.25);
}

TEST(Json, NestingDeeperThanTheLimitIsNotJSON) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(maxDepth)));
    EXPECT_FALSE(parse(nested(maxDepth + 1)));
    EXPECT_FALSE(parse(nested(100'000)));
    EXPECT_FALSE(parse(R"({"a":)" + nested(maxDepth) + "}"));
    EXPECT_FALSE(parse(std::string(100'000, '[')));  // unterminated as well
    std::string objects;
    for (std::size_t i = 0; i < 10'000; ++i) objects += R"({"k":)";
    EXPECT_FALSE(parse(objects + "1" + std::string(10'000, '}')));
}

TEST(Json, MemberReadsInPlace) {
    const Json j = *parse(R"({"a": {"b": [1]}, "n": null})");
    const Json* a = member(j, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, &j["a"]);
    EXPECT_EQ(member(j, "n"), nullptr);
    EXPECT_EQ(member(j, "missing"), nullptr);
    EXPECT_EQ(member(*member(*a, "b"), "x"), nullptr);  // not an object
}
