/*
 * Pins the values that generation options take as raw values and in JSON, and what is refused when
 * they are read back. Recipients and output lengths are checked in both directions, from the enum
 * to its raw value and back. The context is checked separately for writing and for decoding, and
 * the last test covers equality.
 */
#include <gtest/gtest.h>

#include "GenerationOptions.h"

using namespace penwise;

TEST(Recipient, RawValuesAreExactLowerCaseWords) {
    // The order matters as well, since the loop pairs each word with the recipient at the same
    // index.
    const std::vector<std::string> raws = {"friend", "client", "work", "business"};
    ASSERT_EQ(allRecipients.size(), raws.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(allRecipients[i]), raws[i]);
        EXPECT_EQ(recipientFromRawValue(raws[i]), allRecipients[i]);
    }
    // Matching is exact: nothing is trimmed or lower-cased first.
    for (const char* bad : {"Friend", " friend", "friend ", "", "family"}) EXPECT_FALSE(recipientFromRawValue(bad)) << bad;
    EXPECT_EQ(json::decode<Recipient>(json::Json("work")), Recipient::work);
    EXPECT_FALSE(json::decode<Recipient>(json::Json("WORK")));
    EXPECT_EQ(json::toJson(Recipient::friend_), json::Json("friend"));
}

TEST(OutputLength, AcceptsOnly400And600) {
    EXPECT_EQ(rawValue(OutputLength::extended), 600);
    EXPECT_EQ(outputLengthFromRawValue(400), OutputLength::standard);
    EXPECT_EQ(outputLengthFromRawValue(600), OutputLength::extended);
    for (long long bad : {0LL, 401LL, 500LL, -400LL, 1000LL}) EXPECT_FALSE(outputLengthFromRawValue(bad)) << bad;
    EXPECT_EQ(allOutputLengths[0], OutputLength::standard);
    EXPECT_EQ(json::decode<OutputLength>(json::Json(600)), OutputLength::extended);
    // The number must be a JSON number, so "600" as a string is refused.
    EXPECT_FALSE(json::decode<OutputLength>(json::Json("600")));
}

TEST(DesktopGenerationContext, WritesProfileOnlyWhenPresentAndReferencesAlways) {
    // An absent profile leaves its key out, while empty references are still written as an array,
    // which decoding relies on below.
    EXPECT_EQ(json::dump(DesktopGenerationContext{}.toJson()), R"({"references":[]})");
    EXPECT_EQ(json::dump(DesktopGenerationContext{"Name: Ann", {"[a]\nx"}}.toJson()),
              R"({"profile":"Name: Ann","references":["[a]\nx"]})");
}

TEST(DesktopGenerationContext, DecodesAndRequiresReferences) {
    auto full = DesktopGenerationContext::fromJson(json::parse(R"({"profile":"p","references":["a","b"]})").value());
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (DesktopGenerationContext{"p", {"a", "b"}}));
    // A null profile reads the same as a missing one, but references must be there and hold only
    // strings.
    auto nullProfile = DesktopGenerationContext::fromJson(json::parse(R"({"profile":null,"references":[]})").value());
    ASSERT_TRUE(nullProfile);
    EXPECT_EQ(nullProfile->profile, std::nullopt);
    EXPECT_FALSE(DesktopGenerationContext::fromJson(json::parse(R"({"profile":"p"})").value()));
    EXPECT_FALSE(DesktopGenerationContext::fromJson(json::parse(R"({"references":[1]})").value()));
}

TEST(GenerationOptions, EqualityCoversEveryField) {
    const GenerationOptions base{DesktopGenerationContext{std::nullopt, {"a"}}, 400, Recipient::client};
    EXPECT_EQ(base, base);
    // Each round starts from a fresh copy and changes one field, so every inequality can be traced
    // to that field alone.
    auto other = base;
    other.context->references.push_back("b");
    EXPECT_NE(base, other);
    other = base;
    other.outputCharacterLimit.reset();
    EXPECT_NE(base, other);
    other = base;
    other.recipient = Recipient::work;
    EXPECT_NE(base, other);
    EXPECT_EQ(GenerationOptions{}, GenerationOptions{});
}
