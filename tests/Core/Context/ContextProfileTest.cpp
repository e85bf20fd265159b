/*
 * Pins down how a context profile is validated and how a list of profiles goes to stored JSON text
 * and back. One filled sample record feeds the limit cases, the round trip and the check of the
 * written form; a hand-written JSON object feeds the decoding failures. Both parameterized suites
 * build a fresh good value, apply the case's change and look at the outcome, so a new case is one
 * more row.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Core/Context/ContextProfile.h"

using namespace penwise;

namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// Two calls do not give equal profiles, because the second attachment gets a random id. A test
// that compares must keep one copy and compare against that.
ContextProfile sampleProfile() {
    ContextProfile p;
    p.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    p.name = "Shop";
    p.role = ContextProfileRole::business;
    p.occupation = "Seller";
    p.personName = "Ann";
    p.company = "Acme";
    p.industry = "Retail";
    p.communicationStyle = "Friendly";
    p.products = "Tea, coffee";
    p.services = "Delivery";
    p.policies = "No refunds after 14 days";
    p.description = "Small shop \"Acme\" / since 2001";
    p.instructions = "Reply in Russian: привет";
    // The three segments hold the three states of a section: a text, none, and an empty string.
    // The last two are stored differently, so they must not be merged.
    p.attachments.push_back(ContextAttachment{
        *Uuid::parse("00000000-0000-4000-8000-000000000001"),
        "Prices.xlsx",
        "xlsx",
        {ReferenceSegment{"Tea: 5", std::string("Sheet1, row 2")}, ReferenceSegment{"Coffee: 7", std::nullopt},
         ReferenceSegment{"Empty section", std::string()}},
        dateFromSecondsSinceReferenceDate(735'000'000.123456),
    });
    p.attachments.push_back(
        ContextAttachment{Uuid::random(), "empty.txt", "txt", {}, dateFromSecondsSinceReferenceDate(-5.5)});
    return p;
}

ContextProfile namedProfile(std::string name) {
    ContextProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    return p;
}

json::Json parse(std::string_view text) { return json::parse(text).value(); }

}  // namespace

TEST(ContextProfileRole, RawValuesAreExact) {
    EXPECT_EQ(contextProfileRoleFromRawValue("personal"), ContextProfileRole::personal);
    EXPECT_EQ(contextProfileRoleFromRawValue("business"), ContextProfileRole::business);
    EXPECT_FALSE(contextProfileRoleFromRawValue("Business"));
    EXPECT_FALSE(contextProfileRoleFromRawValue(" personal"));
    EXPECT_EQ(allContextProfileRoles[0], ContextProfileRole::personal);
    EXPECT_EQ(rawValue(ContextProfileRole::business), "business");
}

// One row of the limits table. The change is applied to a profile that is valid beforehand, so the
// expected outcome is down to that change.
struct ValidationCase {
    // Also becomes part of the gtest test name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    const char* name;
    std::function<void(ContextProfile&)> change;
    bool valid;
};
inline void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class ContextProfileValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ContextProfileValidation, ChecksTheLimits) {
    ContextProfile p = sampleProfile();
    GetParam().change(p);
    const auto result = p.validate();
    if (GetParam().valid) {
        EXPECT_TRUE(result);
    } else {
        // Has to be an assertion that returns: reading error() makes sense only once the result is
        // known to hold one.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ContextStorageError::invalidProfile);
    }
}

// Taken together the rows fix these rules. A name needs a non-blank character, U+3000 counting as
// blank, and has at most 80 visible characters: 80 flags pass although they are 160 scalars and
// 640 bytes. Spaces are not trimmed before counting, so 3 spaces and 78 letters make 81 and fail.
// The other text fields tried here hold at most 4000 scalars, so 2000 pairs of e and U+0301 plus
// one e make 4001 and fail. Eight attachments are the most, and default-made ones are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextProfileValidation,
    ::testing::Values(
        ValidationCase{"sample", [](ContextProfile&) {}, true},
        ValidationCase{"blank_new_profile",
                       [](ContextProfile& p) {
                           p = ContextProfile();
                           p.id = Uuid::random();
                       },
                       false},
        ValidationCase{"empty_name", [](ContextProfile& p) { p.name = ""; }, false},
        ValidationCase{"blank_name", [](ContextProfile& p) { p.name = " \n\t\u3000"; }, false},
        ValidationCase{"name_80_letters", [](ContextProfile& p) { p.name = repeat("a", 80); }, true},
        ValidationCase{"name_81_letters", [](ContextProfile& p) { p.name = repeat("a", 81); }, false},
        // Each flag is two scalars and each family emoji seven, yet one character apiece.
        ValidationCase{"name_80_flags", [](ContextProfile& p) { p.name = repeat("\U0001F1F0\U0001F1FF", 80); }, true},
        ValidationCase{"name_80_families",
                       [](ContextProfile& p) { p.name = repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 80); },
                       true},
        ValidationCase{"name_81_flags", [](ContextProfile& p) { p.name = repeat("\U0001F1F0\U0001F1FF", 81); }, false},
        ValidationCase{"leading_spaces_count", [](ContextProfile& p) { p.name = "   " + repeat("b", 78); }, false},
        ValidationCase{"field_4000_scalars", [](ContextProfile& p) { p.products = repeat("я", 4000); }, true},
        ValidationCase{"field_4001_scalars", [](ContextProfile& p) { p.instructions = repeat("x", 4001); }, false},
        ValidationCase{"field_spaces_count", [](ContextProfile& p) { p.occupation = repeat(" ", 4001); }, false},
        // 2000 characters of a letter and a combining mark are 4000 scalars; one more fails.
        ValidationCase{"combining_marks_count",
                       [](ContextProfile& p) { p.description = repeat("e\u0301", 2000) + "e"; }, false},
        ValidationCase{"empty_fields", [](ContextProfile& p) { p.company = p.products = p.instructions = ""; }, true},
        ValidationCase{"eight_attachments", [](ContextProfile& p) { p.attachments.resize(8); }, true},
        ValidationCase{"nine_attachments", [](ContextProfile& p) { p.attachments.resize(9); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(ContextProfileJson, RoundTripGivesAnEqualList) {
    const std::vector<ContextProfile> list = {sampleProfile(), namedProfile("Me")};
    const std::string text = encodeContextProfiles(list);
    auto decoded = decodeContextProfiles(text);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, list);
}

TEST(ContextProfileJson, WritesTheStoredForm) {
    const auto j = parse(encodeContextProfiles({sampleProfile()}));
    ASSERT_TRUE(j.is_array());
    const auto& p = j[0];
    // The id, name and role, ten text fields and the attachments make 14; a member added to the
    // stored form has to be counted here.
    EXPECT_EQ(p.size(), 14u);
    EXPECT_EQ(p["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(p["role"], "business");
    EXPECT_EQ(p["communicationStyle"], "Friendly");
    const auto& a = p["attachments"][0];
    EXPECT_EQ(a["id"], "00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(a["importedAt"].is_number());
    // Neighbouring doubles near 735 million are about 1.2e-7 apart, so the tolerance allows a few
    // steps of rounding on the way through Date.
    EXPECT_NEAR(a["importedAt"].get<double>(), 735'000'000.123456, 1e-6);
    EXPECT_EQ(a["segments"][0], parse(R"({"text":"Tea: 5","section":"Sheet1, row 2"})"));
    EXPECT_EQ(a["segments"][1], parse(R"({"text":"Coffee: 7"})"));  // no section member at all
    EXPECT_EQ(a["segments"][2]["section"], "");
    EXPECT_EQ(encodeContextProfiles({}), "[]");
}

// The list is written straight from the records, not through a JSON value; the text must be
// what dumping the records' values gives, escapes and invalid UTF-8 included.
TEST(ContextProfileJson, WritesWhatDumpingTheRecordsValuesWrites) {
    ContextProfile odd = sampleProfile();
    odd.name = std::string("Tab\tquote\"back\\slash\x01\x1f\x7f/") + "\xC3\xA9\xF0\x9F\x98\x80";
    // Three kinds of invalid UTF-8: a lead byte followed by a space, bytes that never occur, and
    // an encoded surrogate.
    odd.company = "broken \xC3 UTF-8 \xFF\xFE and \xED\xA0\x80";
    // The length 14 is spelled out because construction from a plain literal would stop at the NUL
    // after three characters. It has to change along with the text.
    odd.attachments[0].segments.push_back(ReferenceSegment{std::string("nul\0inside\r\n\b\f", 14), "\xE0\x80"});
    // A very large number and then zero check that both writers format numbers alike.
    odd.attachments[0].importedAt = dateFromSecondsSinceReferenceDate(1e21);
    odd.attachments[1].importedAt = dateFromSecondsSinceReferenceDate(0);
    const std::vector<ContextProfile> lists[] = {{}, {sampleProfile()}, {odd, namedProfile("Me")}};
    for (const auto& list : lists) {
        // Starting from an explicit array matters for the empty list, which must dump as [].
        json::Json values = json::Json::array();
        for (const auto& p : list) values.push_back(p.toJson());
        EXPECT_EQ(encodeContextProfiles(list), json::dump(values));
    }
}

// Formatting drops the fraction and parsing keeps it: 86400.5 seconds prints as exactly one day
// later, while 00:01:00.25 reads as 60.25.
TEST(ContextProfileJson, ImportedAtCountsFromTheReferenceDate) {
    EXPECT_EQ(formatRFC3339Date(dateFromSecondsSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
    EXPECT_EQ(formatRFC3339Date(dateFromSecondsSinceReferenceDate(86400.5)), "2001-01-02T00:00:00Z");
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(*parseRFC3339Date("2001-01-01T00:01:00.25Z")), 60.25);
}

namespace {

// A minimal valid profile object, so that each case can break one member.
json::Json minimalProfile() {
    // The lower-case id, the unknown member and the null section are all acceptable input. The
    // failure cases rely on this object decoding as it stands; otherwise they would pass for the
    // wrong reason.
    return parse(R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"P","role":"personal",
        "occupation":"","personName":"","company":"","industry":"","communicationStyle":"","products":"",
        "services":"","policies":"","description":"","instructions":"","unknown":[1,2],
        "attachments":[{"id":"00000000-0000-4000-8000-000000000001","name":"a.txt","format":"txt",
                        "importedAt":1.5,"segments":[{"text":"t"},{"text":"u","section":null}]}]})");
}

}  // namespace

TEST(ContextProfileJson, ReadsLowerCaseIdentifiersNullSectionsAndIgnoresUnknownMembers) {
    auto p = ContextProfile::fromJson(minimalProfile());
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->id.uuidString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_EQ(p->attachments.size(), 1u);
    EXPECT_EQ(p->attachments[0].segments[0].section, std::nullopt);
    EXPECT_EQ(p->attachments[0].segments[1].section, std::nullopt);
    // Written again without a "section" member.
    EXPECT_FALSE(p->attachments[0].segments[1].toJson().contains("section"));
}

struct BrokenCase {
    const char* name;
    std::function<void(json::Json&)> breakIt;
};
inline void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class ContextProfileDecodingFailure : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ContextProfileDecodingFailure, FailsTheWholeList) {
    json::Json profile = minimalProfile();
    GetParam().breakIt(profile);
    // A good profile comes first, so a decoder that kept what it had read before the bad record
    // would be caught here.
    json::Json list = json::Json::array({minimalProfile(), profile});
    EXPECT_FALSE(decodeContextProfiles(json::dump(list)));
}

// A null company fails, whereas a null section is read as no section; a section that is a number
// fails as well. The import date must be a number, so RFC 3339 text is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextProfileDecodingFailure,
    ::testing::Values(
        BrokenCase{"role_capitalised", [](json::Json& p) { p["role"] = "Personal"; }},
        BrokenCase{"role_unknown", [](json::Json& p) { p["role"] = "team"; }},
        BrokenCase{"no_instructions", [](json::Json& p) { p.erase("instructions"); }},
        BrokenCase{"null_company", [](json::Json& p) { p["company"] = nullptr; }},
        BrokenCase{"number_name", [](json::Json& p) { p["name"] = 5; }},
        BrokenCase{"bad_id", [](json::Json& p) { p["id"] = "not-a-uuid"; }},
        BrokenCase{"no_attachments", [](json::Json& p) { p.erase("attachments"); }},
        BrokenCase{"attachment_without_importedAt", [](json::Json& p) { p["attachments"][0].erase("importedAt"); }},
        BrokenCase{"attachment_date_as_text",
                   [](json::Json& p) { p["attachments"][0]["importedAt"] = "2024-01-01T00:00:00Z"; }},
        BrokenCase{"attachment_bad_id", [](json::Json& p) { p["attachments"][0]["id"] = "x"; }},
        BrokenCase{"segment_without_text", [](json::Json& p) { p["attachments"][0]["segments"][0].erase("text"); }},
        BrokenCase{"segment_section_number", [](json::Json& p) { p["attachments"][0]["segments"][0]["section"] = 3; }},
        BrokenCase{"not_an_object", [](json::Json& p) { p = "profile"; }}),
    [](const auto& info) { return info.param.name; });

// The three inputs are valid JSON of the wrong type, broken JSON, and an empty list, which is a
// success and not an error.
TEST(ContextProfileJson, RejectsTextThatIsNotAnArray) {
    EXPECT_FALSE(decodeContextProfiles("{}"));
    EXPECT_FALSE(decodeContextProfiles("[1"));
    EXPECT_TRUE(decodeContextProfiles("[]"));
}
