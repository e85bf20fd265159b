/*
 * Tests JSON reading in two ways: typed field reads against values written out by hand, and
 * parse() against a second reader built on nlohmann's event interface. For the second,
 * expectAgreement gives one text to both readers, compares first whether they accept it and then
 * the two trees through sameValue. A fixed table of edge cases and a seeded run of mangled
 * documents both feed that comparison, so no expected result is written down for them.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Core/Foundation/Json.h"

using namespace penwise;
using namespace penwise::json;

TEST(Json, AbsentAndNullGiveTheDefaultWrongTypeFails) {
    const Json j = *parse(R"({"n": null, "s": "x", "i": 5, "f": 5.0, "h": 5.5, "b": true, "big": 1e30})");
    EXPECT_EQ(field<std::string>(j, "missing", "d"), "d");
    EXPECT_EQ(field<std::string>(j, "n", "d"), "d");
    EXPECT_EQ(field<std::string>(j, "s", "d"), "x");
    EXPECT_FALSE(field<std::string>(j, "i", "d"));
    EXPECT_EQ(field<int>(j, "i", 0), 5);
    // A float literal with a whole value, 5.0, is accepted as an int, while 5.5 is refused rather
    // than cut to 5.
    EXPECT_EQ(field<int>(j, "f", 0), 5);
    EXPECT_FALSE(field<int>(j, "h", 0));
    EXPECT_FALSE(field<std::int64_t>(j, "big", 0));
    EXPECT_FALSE(field<bool>(j, "i", false));
    EXPECT_FALSE(field<int>(j, "b", 0));
    EXPECT_EQ(field<double>(j, "i", 0.0), 5.0);
    // The outer result succeeds and the optional inside it is empty: null is a valid absence here,
    // whereas requiredField treats the same null as a failure.
    EXPECT_EQ(optionalField<int>(j, "n").value(), std::nullopt);
    EXPECT_FALSE(requiredField<int>(j, "n"));
}

TEST(Json, IntegersOutOfRangeFail) {
    // "a" is 2^32, too wide for 32 bits but fine for 64; "c" is 2^64 - 1, which a signed 64-bit
    // field cannot hold.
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
    // The default 7 stands in only for an absent or null member; a member of the wrong type gives
    // int's zero value and records the error.
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(c);
    ASSERT_TRUE(r.error());
    // The message starts with the key that failed, and reading "c" afterwards neither clears nor
    // replaces it.
    EXPECT_EQ(r.error()->message.rfind("b:", 0), 0u);
    EXPECT_FALSE(ObjectReader(*parse("[]")).finish(1));
}

TEST(Json, NumbersDoNotDependOnTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because the next setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // This locale writes the decimal separator as a comma, so number reading that followed it
    // would stop at the point in 1.5.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    const Json j = *parse(R"({"x": 1.5, "y": 1e3})");
    EXPECT_EQ(field<double>(j, "x", 0.0), 1.5);
    EXPECT_EQ(field<int>(j, "y", 0), 1000);
    EXPECT_EQ(dump(Json{{"x", 2.25}}), R"({"x":2.25})");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Json, IntegerFieldsReadTheLiteralNotARoundedDouble) {
    struct Case {
        const char* literal;
        std::optional<std::int64_t> value;  // none: the field fails
    };
    // The limits are -2^63 and 2^63 - 1. A double has 53 bits of precision, so near them it cannot
    // tell neighbours apart: 9223372036854775807 and 9223372036854775808 both become 2^63. Only a
    // check of the literal's digits and exponent can accept the first and refuse the second.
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
        // A literal that parse() itself refuses counts as a failed field. The default 42 is no
        // row's expected value, so a read that fell back to it would be noticed.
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
    // 2147483648 is 2^31, one more than the largest int32, even though it is a whole number.
    EXPECT_FALSE(field<std::int32_t>(j, "a", 0));
    EXPECT_FALSE(field<std::uint32_t>(j, "b", 0));
    // The exponent moves the point past all 19 fraction digits, which gives exactly 2^64 - 1;
    // going through a double would round it to 2^64.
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
    // Objects and arrays count toward the same limit: one object around maxDepth arrays is
    // maxDepth + 1 levels.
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
    // The address is compared, not the value, so returning a copy would fail.
    EXPECT_EQ(a, &j["a"]);
    // A null member is reported like a missing one, so callers need only one check.
    EXPECT_EQ(member(j, "n"), nullptr);
    EXPECT_EQ(member(j, "missing"), nullptr);
    EXPECT_EQ(member(*member(*a, "b"), "x"), nullptr);  // not an object
}

namespace {

// nlohmann's own reader, driven through its events, with the two rules parse() adds: nesting
// deeper than the limit is refused and whole-number literals become integers. parse() reads
// the text itself for speed; it must agree with this on every input.
class ReferenceBuilder {
public:
    // Keeps a reference, so the root must outlive the builder. Handlers return true to go on;
    // false makes sax_parse stop and fail.
    explicit ReferenceBuilder(Json& root) : root_(root) {}
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& literal) {
        // The whole-number rule is parse()'s own and tested above; here any literal that names
        // an integer is read by parse() as one, so compare what the float would have been.
        (void)literal;
        return add(Json(value));
    }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    // One stored key is enough for any nesting: its value is the next event, and place() uses the
    // key before an inner object can overwrite it.
    bool key(Json::string_t& key) {
        key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    // Returning false turns a syntax error into a plain failure of sax_parse instead of an
    // exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    // Returns the value where it now sits in the tree, not the argument, because open() keeps its
    // address.
    Json& place(Json value) {
        if (open_.empty()) return root_ = std::move(value);
        Json& parent = *open_.back();
        if (parent.is_array()) return parent.emplace_back(std::move(value));
        // Assignment lets the last of two equal keys win: {"a":1,"a":2} gives 2, and parse() has
        // to do the same.
        return parent[key_] = std::move(value);
    }
    bool open(Json container) {
        // Checked before the container is added: with maxDepth already open, one more is refused,
        // so exactly maxDepth levels pass.
        if (open_.size() >= maxDepth) return false;
        // The stored pointers stay valid because only the innermost open container receives
        // values. An outer array cannot grow, and so move its elements, until everything opened
        // inside it has been closed.
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    Json& root_;
    // The path from the root to the innermost open container; it is empty before the first
    // container and after the last one closes.
    std::vector<Json*> open_;
    std::string key_;
};

// A tree half built when the text is refused is dropped with the local value, so callers see
// either a whole document or none.
std::optional<Json> referenceParse(std::string_view text) {
    Json j;
    ReferenceBuilder builder(j);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return j;
}

// Equal values of equal kinds; a float the reference read may be an integer in parse()'s
// value when its literal names one exactly.
bool sameValue(const Json& ours, const Json& reference) {
    if (reference.is_number_float() && ours.is_number_integer())
        return static_cast<double>(ours.get<std::int64_t>()) == reference.get<double>();
    if (reference.is_number_float() && ours.is_number_unsigned())
        return static_cast<double>(ours.get<std::uint64_t>()) == reference.get<double>();
    // Stricter than ==, which compares numbers across kinds: a 1 stored as signed where the
    // reference stores it as unsigned is a difference.
    if (ours.type() != reference.type()) return false;
    if (ours.is_array()) {
        if (ours.size() != reference.size()) return false;
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (!sameValue(ours[i], reference[i])) return false;
        return true;
    }
    if (ours.is_object()) {
        // With equal sizes, finding each of our keys in the reference proves that the key sets are
        // the same.
        if (ours.size() != reference.size()) return false;
        for (auto it = ours.begin(); it != ours.end(); ++it) {
            auto other = reference.find(it.key());
            if (other == reference.end() || !sameValue(it.value(), *other)) return false;
        }
        return true;
    }
    // NaN is unequal to itself, so two NaNs are matched by that property.
    if (ours.is_number_float()) return ours.get<double>() == reference.get<double>() || (ours != ours && reference != reference);
    return ours == reference;
}

void expectAgreement(std::string_view text) {
    const auto ours = parse(text);
    const auto reference = referenceParse(text);
    // A failed assertion leaves only this function, so the caller's loop goes on to its next text.
    // PrintToString escapes control bytes, which keeps the failing input readable.
    ASSERT_EQ(ours.has_value(), reference.has_value()) << testing::PrintToString(std::string(text));
    if (ours) {
        ASSERT_TRUE(sameValue(*ours, *reference)) << testing::PrintToString(std::string(text));
    }
}

}  // namespace

TEST(Json, ReadsWhatTheReferenceReaderReadsAndRefusesWhatItRefuses) {
    // Groups byte order marks (whole, cut short, misplaced), number grammar, escapes with paired
    // and lone surrogates, raw UTF-8 and broken structure. The UTF-8 rows include overlong forms
    // (C0 AF), an encoded surrogate (ED A0 80) and a code point above U+10FFFF (F4 90 80 80).
    const std::vector<std::string> cases = {
        "", " ", "\xEF\xBB\xBF[1]", "\xEF\xBB[1]", "\xEF[1]", "[1]\xEF\xBB\xBF", "true", "false", "null", "nul",
        "truex", "0", "-0", "-", "01", "-01", "1.", ".5", "+1", "1e", "1e+", "1E-2", "1.5e3", "-0.0", "2.50",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e400",
        "-1e400", "1e-400", "123456789012345678901234567890", "\"\"", "\"a\\\"b\"", "\"\\/\\b\\f\\n\\r\\t\\\\\"",
        "\"\\u00e9\\u00E9\"", "\"\\u0000\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
        "\"\\ud83dx\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\x\"", "\"\t\"", "\"\x1f\"", "\"\x7f\"", "\"\x00\"",
        "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"unterminated", "{}", "[]", "{ }", "[ ]", "{\"a\":1,}", "[1,]",
        "[,1]", "{,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1,\"a\":2}", "{\"b\":1,\"a\":[true,{\"c\":null}]}",
        "[1 2]", "[1,\n\t2\r]", "[1]]", "[[1]", "{\"a\":1}}", "\"a\" \"b\"", "/* c */ 1", "[1] // c", "NaN",
        "Infinity", "-Infinity", "[1e5, 1E+5, 0.1e-0, -12e3, 1.5e1, 5.0]",
    };
    for (const auto& text : cases) expectAgreement(text);
}

TEST(Json, AgreesWithTheReferenceReaderOnMangledDocuments) {
    const std::vector<std::string> seeds = {
        R"({"id":"4B1F","name":"Shop","attachments":[{"segments":[{"text":"Привет \"мир\"\n","section":"Page 1"}],"importedAt":7.5e8}],"n":[-1,0,1.25,1e3,null,true]})",
        R"([{"a":{"b":{"c":[[],{}]}}},"\u00e9\ud83d\ude00\t",18446744073709551615,-9223372036854775808])",
    };
    // Deterministic mutations: bytes replaced, inserted and removed, from a fixed seed.
    std::mt19937 random(20261217);
    // Made of JSON punctuation, number characters, letters of the literals and pieces of UTF-8, so
    // that many edits land close to valid JSON, where two readers are likeliest to differ.
    const std::string alphabet = std::string("{}[]:,\"\\ \n0123456789-+.eEtrufalsn") + "\xC3\xA9\xED\xA0\xFF\x01";
    std::uniform_int_distribution<std::size_t> pickByte(0, alphabet.size() - 1);
    for (int round = 0; round < 4000; ++round) {
        // Even rounds start from the first seed and odd ones from the second, with one to three
        // edits: round 5 takes the second seed and makes 3.
        std::string text = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + round % 3;
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // Built anew for each edit because inserting and erasing change the length. The loop's
            // check for empty text matters here, since size() - 1 would wrap around at zero.
            std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
            const std::size_t i = at(random);
            switch (random() % 3) {
            case 0: text[i] = alphabet[pickByte(random)]; break;
            case 1: text.insert(i, 1, alphabet[pickByte(random)]); break;
            default: text.erase(i, 1); break;
            }
        }
        expectAgreement(text);
    }
}
