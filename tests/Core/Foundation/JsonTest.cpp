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
