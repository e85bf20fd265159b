#include <gtest/gtest.h>

#include "Core/Generation/GenerationOptions.h"

using namespace penwise;

TEST(Recipient, RawValuesAreExactLowerCaseWords) {
    const std::vector<std::string> raws = {"friend", "client", "work", "business"};
    ASSERT_EQ(allRecipients.size(), raws.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(allRecipients[i]), raws[i]);
        EXPECT_EQ(recipientFromRawValue(raws[i]), allRecipients[i]);
    }
    for (const char* bad : {"Friend", " friend", "friend ", "", "family"})
        EXPECT_FALSE(recipientFromRawValue(bad)) << bad;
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
    EXPECT_FALSE(json::decode<OutputLength>(json::Json("600")));
}

TEST(DesktopGenerationContext, WritesProfileOnlyWhenPresentAndReferencesAlways) {
    EXPECT_EQ(json::dump(DesktopGenerationContext{}.toJson()), R"({"references":[]})");
    EXPECT_EQ(json::dump(DesktopGenerationContext{"Name: Ann", {"[a]\nx"}}.toJson()),
              R"({"profile":"Name: Ann","references":["[a]\nx"]})");
}

TEST(DesktopGenerationContext, DecodesAndRequiresReferences) {
    auto full = DesktopGenerationContext::fromJson(json::parse(R"({"profile":"p","references":["a","b"]})").value());
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (DesktopGenerationContext{"p", {"a", "b"}}));
    auto nullProfile = DesktopGenerationContext::fromJson(json::parse(R"({"profile":null,"references":[]})").value());
    ASSERT_TRUE(nullProfile);
    EXPECT_EQ(nullProfile->profile, std::nullopt);
    EXPECT_FALSE(DesktopGenerationContext::fromJson(json::parse(R"({"profile":"p"})").value()));
    EXPECT_FALSE(DesktopGenerationContext::fromJson(json::parse(R"({"references":[1]})").value()));
}

TEST(GenerationOptions, EqualityCoversEveryField) {
    const GenerationOptions base{DesktopGenerationContext{std::nullopt, {"a"}}, 400, Recipient::client};
    EXPECT_EQ(base, base);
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

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

GenerationOptions withContext(std::optional<std::string> profile, std::vector<std::string> references = {}) {
    return GenerationOptions{DesktopGenerationContext{std::move(profile), std::move(references)}, std::nullopt,
                             std::nullopt};
}

}  // namespace

TEST(ValidateOptions, OutputLimitMustBeAbsent400Or600) {
    for (std::optional<int> ok : {std::optional<int>{}, std::optional<int>{400}, std::optional<int>{600}})
        EXPECT_TRUE(validateOptions(GenerationOptions{std::nullopt, ok, std::nullopt}));
    for (int bad : {0, 399, 401, 500, 1000, -400}) {
        EXPECT_EQ(validateOptions(GenerationOptions{std::nullopt, bad, std::nullopt}),
                  std::unexpected(GenerationError::server()))
            << bad;
        // A bad limit fails even when the context is fine.
        EXPECT_FALSE(validateOptions(GenerationOptions{DesktopGenerationContext{}, bad, Recipient::work})) << bad;
    }
}

TEST(ValidateOptions, ContextLimitsCountUntrimmedScalarsAndBytes) {
    const std::string nbsp = "\u00A0", ideographicSpace = "\u3000", combining = "e\u0301";
    const std::string flag = "\U0001F1F0\U0001F1FF", thumb = "\U0001F44D\U0001F3FD", hiragana = "\u3042";
    struct Case {
        const char* name;
        GenerationOptions options;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"no profile, no references", withContext(std::nullopt), true},
        {"empty profile", withContext(""), true},
        {"profile of 1500", withContext(repeated("a", 1500)), true},
        {"profile of 1501", withContext(repeated("a", 1501)), false},
        {"trailing space counts", withContext(repeated("a", 1500) + " "), false},
        {"trailing newline counts", withContext(repeated("a", 1500) + "\n"), false},
        {"leading NBSP counts", withContext(nbsp + repeated("a", 1500)), false},
        {"NBSP within 1500", withContext(nbsp + repeated("a", 1498) + ideographicSpace), true},
        {"trailing U+3000 counts", withContext(repeated("a", 1500) + ideographicSpace), false},
        {"combining marks count each scalar: 1500", withContext(repeated(combining, 750)), true},
        {"combining marks count each scalar: 1502", withContext(repeated(combining, 751)), false},
        {"1365 three-byte scalars fit 4096 bytes", withContext(repeated(hiragana, 1365)), true},
        {"1500 three-byte scalars break the byte rule", withContext(repeated(hiragana, 1500)), false},
        {"eight references", withContext(std::nullopt, std::vector<std::string>(8, "r")), true},
        {"nine empty references", withContext(std::nullopt, std::vector<std::string>(9)), false},
        {"references of 4000 scalars", withContext(std::nullopt, {repeated("a", 2000), repeated("b", 2000)}), true},
        {"references of 4001 scalars", withContext(std::nullopt, {repeated("a", 2000), repeated("b", 2001)}), false},
        {"combining mark: 4000 scalars", withContext(std::nullopt, {repeated("a", 3998), combining}), true},
        {"combining mark: 4001 scalars", withContext(std::nullopt, {repeated("a", 3999), combining}), false},
        {"flag: 4000 scalars", withContext(std::nullopt, {repeated("a", 3998) + flag}), true},
        {"flag: 4001 scalars", withContext(std::nullopt, {repeated("a", 3999), flag}), false},
        {"emoji with modifier: 4001 scalars", withContext(std::nullopt, {thumb, repeated("a", 3999)}), false},
        {"profile and references of 4096 bytes",
         withContext(repeated("p", 1000), {repeated("a", 3000), repeated("b", 96)}), true},
        {"profile and references of 4097 bytes",
         withContext(repeated("p", 1000), {repeated("a", 3000), repeated("b", 97)}), false},
        {"references alone of 4097 bytes", withContext(std::nullopt, {repeated(hiragana, 1365), "ab"}), false},
    };
    for (const auto& c : cases) {
        const auto result = validateOptions(c.options);
        EXPECT_EQ(result.has_value(), c.passes) << c.name;
        if (!result) {
            EXPECT_EQ(result.error(), GenerationError::server()) << c.name;
        }
    }
}
