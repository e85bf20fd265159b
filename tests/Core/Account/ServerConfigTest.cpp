/*
 * Runs JSON text through the parser and the ServerConfig decoder and compares the resulting
 * values. Members that are absent or null take their defaults, whereas a member of the wrong type
 * fails the decode as a whole. Links follow a third rule: text without a lower-case http or https
 * scheme is dropped and the rest of the configuration survives.
 */
#include <gtest/gtest.h>

#include "Core/Account/ServerConfig.h"

using namespace penwise;

namespace {

// A parse error and a decode error leave through the same Result, so a failed read does not tell
// which of the two stages refused the text.
json::Result<ServerConfig> read(std::string_view text) {
    auto j = json::parse(text);
    if (!j) return std::unexpected(j.error());
    return json::decode<ServerConfig>(*j);
}

}  // namespace

TEST(ServerConfig, EmptyAnswerIsTheFallback) {
    auto config = read("{}");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, ServerConfig::fallback());
    EXPECT_EQ(config->maxSourceCharacters, 400);
    EXPECT_EQ(config->maxInstructionLength, 400);
    EXPECT_TRUE(config->features.empty());
    EXPECT_EQ(config->legal, std::nullopt);
    EXPECT_FALSE(config->voiceTranscription());
    EXPECT_FALSE(config->desktopContext());
    // Equal addresses show that fallback() hands out one shared object and not a fresh copy for
    // each call.
    EXPECT_EQ(&ServerConfig::fallback(), &ServerConfig::fallback());
}

TEST(ServerConfig, LimitsAndFeatureFlags) {
    // The unknown member "x" is ignored, and setting one limit leaves the other at 400.
    auto config = read(R"({"max_source_characters": 2000, "features": {"voice_transcription": true}, "x": [1]})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->maxSourceCharacters, 2000);
    EXPECT_EQ(config->maxInstructionLength, 400);
    EXPECT_TRUE(config->voiceTranscription());
    EXPECT_FALSE(config->desktopContext());

    // Flag names match by exact case, so the capitalised row turns nothing on, and a null features
    // member counts as an absent one.
    struct Case {
        const char* features;
        bool voice, desktop;
    } cases[] = {
        {R"({"mac_context_generation": false})", false, false},
        {R"({"mac_context_generation": true})", false, true},
        {R"({"Voice_Transcription": true, "MAC_CONTEXT_GENERATION": true})", false, false},
        {R"(null)", false, false},
    };
    for (const auto& c : cases) {
        auto flags = read(std::string(R"({"features": )") + c.features + "}");
        ASSERT_TRUE(flags) << c.features;
        EXPECT_EQ(flags->voiceTranscription(), c.voice) << c.features;
        EXPECT_EQ(flags->desktopContext(), c.desktop) << c.features;
    }
    // A negative limit passes through unclamped; code that uses the limits cannot rely on the
    // decoder for a lower bound.
    auto limits = read(R"({"max_source_characters": -1, "max_instruction_length": null})");
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->maxSourceCharacters, -1);
    EXPECT_EQ(limits->maxInstructionLength, 400);
}

TEST(ServerConfig, WrongTypesFailTheWholeConfiguration) {
    // Numbers and strings are not converted into each other or into flags. 1e40 is a number but
    // fits no integer limit, so it fails instead of being clamped.
    const char* bad[] = {
        R"({"features": {"voice_transcription": "yes"}})",
        R"({"features": {"voice_transcription": 1}})",
        R"({"features": []})",
        R"({"max_source_characters": "400"})",
        R"({"max_instruction_length": 1e40})",
        R"({"legal": "none"})",
        R"({"legal": {"terms_url": 42}})",
        R"({"legal": {"terms_version": 1}})",
        R"({"legal": {"ai_provider": false}})",
        R"([])",
    };
    for (const char* text : bad) EXPECT_FALSE(read(text)) << text;
}

TEST(ServerConfig, LegalDefaults) {
    auto config = read(R"({"legal": {}})");
    ASSERT_TRUE(config && config->legal);
    EXPECT_EQ(*config->legal, (ServerConfig::Legal{"", "", {}, {}, {}, {}, "OpenAI"}));
    auto empty = read(R"({"legal": {"ai_provider": "", "terms_version": "t2", "privacy_version": "p3"}})");
    ASSERT_TRUE(empty);
    // The default provider stands in only for an absent key; an explicit empty string is kept.
    EXPECT_EQ(empty->legal->aiProvider, "");
    EXPECT_EQ(empty->legal->termsVersion, "t2");
    EXPECT_EQ(empty->legal->privacyVersion, "p3");
}

TEST(ServerConfig, OnlyWebLinksAreKept) {
    struct Case {
        const char* link;
        bool kept;
    } cases[] = {
        {"https://example.com/terms", true},
        {"http://example.com/terms?x=1", true},
        {"http://127.0.0.1:8080/", true},
        {"ftp://example.com/terms", false},
        {"mailto:legal@example.com", false},
        {"HTTPS://example.com/terms", false},
        {"Http://example.com/terms", false},
        {"/terms", false},
        {"terms.html", false},
        {"", false},
        {" https://example.com/terms", false},
    };
    for (const auto& c : cases) {
        // The value is built directly, without the parser. One link goes into two members to show
        // that both pass the same filter.
        const json::Json j = {{"legal", {{"terms_url", c.link}, {"support_url", c.link}}}};
        auto config = json::decode<ServerConfig>(j);
        ASSERT_TRUE(config) << c.link;
        EXPECT_EQ(config->legal->termsURL.has_value(), c.kept) << c.link;
        EXPECT_EQ(config->legal->supportURL.has_value(), c.kept) << c.link;
        // A dropped link leaves the optional empty, so its text may be read only for kept ones.
        if (c.kept) {
            EXPECT_EQ(config->legal->termsURL->text(), c.link);
        }
    }
    auto all = read(R"({"legal": {"privacy_url": "https://a.example/p", "account_deletion_url": "https://a.example/d",
                                   "terms_url": null}})");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->legal->privacyURL->text(), "https://a.example/p");
    EXPECT_EQ(all->legal->accountDeletionURL->text(), "https://a.example/d");
    EXPECT_EQ(all->legal->termsURL, std::nullopt);
}

// Each of b and c differs from a in one value, so equality must look at both; d only reorders the
// members.
TEST(ServerConfig, EqualitySeesFlagsAndProvider) {
    auto a = read(R"({"features": {"voice_transcription": true}, "legal": {"ai_provider": "A"}})");
    auto b = read(R"({"features": {"voice_transcription": false}, "legal": {"ai_provider": "A"}})");
    auto c = read(R"({"features": {"voice_transcription": true}, "legal": {"ai_provider": "B"}})");
    auto d = read(R"({"legal": {"ai_provider": "A"}, "features": {"voice_transcription": true}})");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_EQ(*a, *d);
}
