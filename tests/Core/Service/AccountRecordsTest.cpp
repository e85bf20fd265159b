/*
 * Checks how JSON from the account service is read into records, and how session tokens are worked
 * out from a sign-in payload. The read helper parses a text and decodes it as the wanted record,
 * so each test sees either a complete record or an error. Optional fields that are missing or null
 * take a default, while a value of the wrong kind fails the whole record, and a fault in a nested
 * record fails the outer one. Token tests pass in the current time themselves, so the clock plays
 * no part.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "Core/Service/AccountRecords.h"

using namespace penwise;
using namespace std::chrono_literals;

namespace {

// A parse error is handed on in the same result type as a decoding error, so a failed read does
// not tell which step refused the text unless the message is looked at.
template <class T>
json::Result<T> read(std::string_view text) {
    auto j = json::parse(text);
    if (!j) return std::unexpected(j.error());
    return json::decode<T>(*j);
}

// Dereferences the result unchecked, so it must only be given well-formed dates.
Date at(const char* text) { return *parseRFC3339Date(text); }

}  // namespace

TEST(AccountRecords, EmptyUsageTakesEveryDefault) {
    auto usage = read<UsageDTO>("{}");
    ASSERT_TRUE(usage);
    // The fifth value is credits and the eighth is remainingTotal. Both are worked out rather than
    // read here, as sums of nothing but zeros.
    EXPECT_EQ(*usage, (UsageDTO{0, false, 0, 0, 0, std::nullopt, std::nullopt, 0, std::nullopt}));
}

// Worked-out credits and total: each row is one "usage" object and what it must read as.
TEST(AccountRecords, UsageWorksOutCreditsAndTotal) {
    // Without "credits", the purchased 5 and admin 2 give 7, and the total is 3 + 7 + 4 + 7 = 21.
    // With "credits" at 1 the total is 3 + 1 + 4 + 7 = 15. The welcome total of 10 is not part of
    // the sum. A null is worked out like a missing field, but a total of 0 is taken as sent.
    const std::string base = R"("remaining_today": 3, "purchased_credits": 5, "admin_credits": 2,
                                "welcome": {"total": 10, "remaining": 4}, "pass": {"remaining": 7})";
    struct Case {
        std::string extra;
        std::int64_t credits, remainingTotal;
    } cases[] = {
        {"", 7, 21},
        {R"(, "credits": 1)", 1, 15},
        {R"(, "remaining_total": 0)", 7, 0},
        {R"(, "credits": null)", 7, 21},
        {R"(, "credits": 1, "remaining_total": null)", 1, 15},
    };
    for (const auto& c : cases) {
        auto usage = read<UsageDTO>("{" + base + c.extra + "}");
        // Has to stop the test on failure, since the lines below read through the result.
        ASSERT_TRUE(usage) << c.extra << ": " << usage.error().message;
        EXPECT_EQ(usage->credits, c.credits) << c.extra;
        EXPECT_EQ(usage->remainingTotal, c.remainingTotal) << c.extra;
        EXPECT_EQ(usage->welcome, (UsageDTO::Welcome{10, 4}));
        EXPECT_EQ(usage->pass, (UsageDTO::Pass{std::nullopt, 7}));
    }
}

TEST(AccountRecords, UsageFailures) {
    // "welcome" and "pass" are optional, but once present each needs its "remaining". The credit
    // sources are checked even when "credits" makes them unnecessary. Sums are guarded in both
    // directions: the last of the three adds -1 to the smallest 64-bit value.
    const char* bad[] = {
        R"({"welcome": {"total": 10}})",
        R"({"pass": {"expires_at": "2024-05-01T10:20:30Z"}})",
        R"({"resets_at": "tomorrow"})",
        R"({"resets_at": 1714558830})",
        R"({"credits": 1, "purchased_credits": "5"})",
        R"({"credits": 1, "admin_credits": 1.5})",
        R"({"unlimited": 1})",
        R"({"daily_limit": 1e30})",
        R"({"used_today": 9223372036854775808})",
        R"({"remaining_today": -9223372036854775809})",  // a double would round it to -2^63
        R"({"remaining_today": -9223372036854776832})",
        R"({"remaining_today": "3"})",
        // Sums beyond the 64-bit range fail instead of wrapping.
        R"({"purchased_credits": 9223372036854775807, "admin_credits": 1})",
        R"({"remaining_today": 9223372036854775807, "credits": 1})",
        R"({"remaining_today": -9223372036854775808, "pass": {"remaining": -1}})",
        R"([])",
    };
    for (const char* text : bad) EXPECT_FALSE(read<UsageDTO>(text)) << text;

    auto date = read<UsageDTO>(R"({"resets_at": "tomorrow"})");
    // Only part of the message is compared, so text may be added around it, but the refused date
    // has to stay in it.
    EXPECT_NE(date.error().message.find("Not an RFC 3339 date: tomorrow"), std::string::npos);

    // At the edge of the range the sum is still exact.
    auto edge = read<UsageDTO>(R"({"remaining_today": 9223372036854775806, "credits": 1})");
    ASSERT_TRUE(edge);
    // 9223372036854775806 + 1 is exactly the largest value; the failing row above starts one
    // higher.
    EXPECT_EQ(edge->remainingTotal, std::numeric_limits<std::int64_t>::max());
}

TEST(AccountRecords, UsageDatesAndNulls) {
    auto usage = read<UsageDTO>(
        R"({"resets_at": "2024-05-01T10:20:30.5+02:00", "pass": {"expires_at": null, "remaining": 1},
            "welcome": null, "extra": {"anything": [1]}})");
    ASSERT_TRUE(usage);
    // 10:20:30.5 at +02:00 is 08:20:30.5 UTC, and the half second is kept.
    EXPECT_EQ(usage->resetsAt, at("2024-05-01T08:20:30.5Z"));
    EXPECT_EQ(usage->pass->expiresAt, std::nullopt);
    EXPECT_EQ(usage->welcome, std::nullopt);
    // The only nonzero part is the pass with 1 remaining.
    EXPECT_EQ(usage->remainingTotal, 1);
}

TEST(AccountRecords, UsageEqualityIgnoresTheCreditSources) {
    auto a = read<UsageDTO>(R"({"purchased_credits": 5, "credits": 1})");
    auto b = read<UsageDTO>(R"({"purchased_credits": 0, "credits": 1})");
    ASSERT_TRUE(a && b);
    // The given credits of 1 win in both texts, so purchased credits of 5 and 0 leave nothing for
    // equality to tell apart.
    EXPECT_EQ(*a, *b);
}

TEST(AccountRecords, PlanDefaultsAndLocalizedName) {
    auto plan = read<PlanDTO>(R"({"code": "free"})");
    ASSERT_TRUE(plan);
    // Only the code is required. With no names at all, localizedName gives the code back.
    EXPECT_EQ(*plan, (PlanDTO{"free", {}, "daily", 0, false}));
    EXPECT_EQ(plan->localizedName("kk"), "free");

    const PlanDTO named{"pro", {{"ru", ""}, {"en", "Pro"}, {"kk", "Про"}}, "daily", 50, false};
    struct Case {
        const char* language;
        const char* expected;
    } cases[] = {{"kk", "Про"}, {"ru", "Pro"}, {"en", "Pro"}, {"KK", "Pro"}, {" kk", "Pro"}, {"", "Pro"}};
    // The order is the requested language, then "ru", then "en", then the code, and an empty name
    // counts as missing. Here "ru" is empty, so each language without a name of its own ends at
    // "Pro". Languages are matched exactly: "KK" and " kk" do not find "kk".
    for (const auto& c : cases) EXPECT_EQ(named.localizedName(c.language), c.expected) << c.language;

    const PlanDTO russian{"pro", {{"ru", "Про-ру"}, {"en", "Pro"}}, "daily", 0, false};
    // "ru" comes before "en" when the requested language is missing.
    EXPECT_EQ(russian.localizedName("kk"), "Про-ру");
    const PlanDTO empty{"pro", {{"ru", ""}, {"en", ""}}, "daily", 0, false};
    EXPECT_EQ(empty.localizedName("ru"), "pro");
}

TEST(AccountRecords, PlanFailures) {
    // A plan may lack a name, but one that is given must be an object of texts, and a single bad
    // entry fails the plan. Neither a missing nor a null code is replaced by a default.
    const char* bad[] = {
        R"({"code": "p", "name": "Pro"})",
        R"({"code": "p", "name": {"en": 1}})",
        R"({"code": "p", "is_free": "yes"})",
        R"({"code": 5})",
        R"({"name": {}})",
        R"({"code": null})",
    };
    for (const char* text : bad) EXPECT_FALSE(read<PlanDTO>(text)) << text;
}

TEST(AccountRecords, MeResponseReadsNestedRecords) {
    auto me = read<MeResponse>(R"({
        "user": {"id": "u1", "email": "a@b.c", "preferred_language": "kk", "unknown": 1},
        "subscription": {"status": "active", "plan": {"code": "pro", "name": {"en": "Pro"},
                         "entitlement_kind": "pass", "daily_message_limit": 100, "is_free": false},
                         "expires_at": "2030-01-01T00:00:00Z", "auto_renews": true},
        "usage": {"daily_limit": 100, "used_today": 10, "remaining_today": 90, "unlimited": true},
        "legal_consent": {"terms_version": "t1", "privacy_version": "p1"}})");
    ASSERT_TRUE(me) << me.error().message;
    EXPECT_EQ(me->user, (UserDTO{"u1", "a@b.c", std::nullopt, "kk"}));
    ASSERT_TRUE(me->subscription);
    EXPECT_EQ(me->subscription->plan.entitlementKind, "pass");
    EXPECT_EQ(me->subscription->plan.dailyMessageLimit, 100);
    EXPECT_EQ(me->subscription->expiresAt, at("2030-01-01T00:00:00Z"));
    EXPECT_EQ(me->subscription->autoRenews, true);
    // No total was sent, so it is worked out from the 90 remaining today; the unlimited flag does
    // not change it.
    EXPECT_EQ(me->usage->remainingTotal, 90);
    EXPECT_TRUE(me->usage->unlimited);
    EXPECT_EQ(me->legalConsent, (LegalConsentDTO{"t1", "p1"}));

    // An empty id is accepted because it is present and a text. A null for an optional record
    // reads the same as leaving it out.
    auto nulls =
        read<MeResponse>(R"({"user": {"id": ""}, "subscription": null, "usage": null, "legal_consent": null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (MeResponse{UserDTO{"", {}, {}, {}}, std::nullopt, std::nullopt, std::nullopt}));
}

// A fault anywhere inside fails the whole answer.
TEST(AccountRecords, MeResponseFailures) {
    // Being optional protects a field only when it is missing or null. An email of 1 fails, a
    // subscription needs its plan, and a consent needs both versions.
    const char* bad[] = {
        R"({})",
        R"({"user": null})",
        R"({"user": {}})",
        R"({"user": {"id": 42}})",
        R"({"user": {"id": "u", "email": 1}})",
        R"({"user": {"id": "u"}, "subscription": {"status": "active", "plan": {"code": "p", "name": "Pro"}}})",
        R"({"user": {"id": "u"}, "subscription": {"status": "active"}})",
        R"({"user": {"id": "u"}, "subscription": {"status": "a", "plan": {"code": "p"}, "auto_renews": "no"}})",
        R"({"user": {"id": "u"}, "usage": {"welcome": {"total": 10}}})",
        R"({"user": {"id": "u"}, "legal_consent": {"terms_version": "t"}})",
        R"({"user": {"id": "u"}, "legal_consent": "t"})",
        R"("user")",
    };
    for (const char* text : bad) EXPECT_FALSE(read<MeResponse>(text)) << text;
}

TEST(AccountRecords, SubscriptionEqualitySeesEveryField) {
    const SubscriptionDTO base{"active", PlanDTO{"pro", {{"en", "Pro"}}, "daily", 10, false}, std::nullopt,
                               std::nullopt};
    // Each change is made on a fresh copy of the base, so an earlier difference cannot hide a
    // field that equality overlooks.
    auto other = base;
    EXPECT_EQ(base, other);
    other.plan.name["en"] = "Pro+";
    EXPECT_NE(base, other);
    other = base;
    other.autoRenews = false;
    EXPECT_NE(base, other);
    other = base;
    other.expiresAt = at("2030-01-01T00:00:00Z");
    EXPECT_NE(base, other);
    // The same instant written in two zones is equal.
    auto a =
        read<SubscriptionDTO>(R"({"status": "s", "plan": {"code": "p"}, "expires_at": "2030-01-01T05:00:00+05:00"})");
    auto b = read<SubscriptionDTO>(R"({"status": "s", "plan": {"code": "p"}, "expires_at": "2030-01-01T00:00:00Z"})");
    ASSERT_TRUE(a && b);
    // 05:00 at +05:00 is midnight UTC, so both texts name one instant; the offset itself plays no
    // part in equality.
    EXPECT_EQ(*a, *b);
}

TEST(AccountRecords, SessionPayloadDefaultsAndMe) {
    auto payload = read<SessionPayload>(R"({"access_token": "A", "refresh_token": "R", "user": {"id": "u"}})");
    ASSERT_TRUE(payload);
    // 900 is the default lifetime in seconds. A missing device id becomes an empty text, not an
    // empty optional.
    EXPECT_EQ(payload->expiresIn, 900);
    EXPECT_EQ(payload->refreshExpiresAt, std::nullopt);
    EXPECT_EQ(payload->deviceID, "");
    EXPECT_FALSE(payload->isNewUser);

    auto full = read<SessionPayload>(R"({"access_token": "A", "refresh_token": "R", "expires_in": 60,
        "refresh_expires_at": "2030-01-01T00:00:00Z", "device_id": "d", "is_new_user": true,
        "user": {"id": "u"}, "usage": {"credits": 2}, "legal_consent": {"terms_version": "t", "privacy_version": "p"}})");
    ASSERT_TRUE(full);
    // me() gives the same record type as a separate account answer. The missing subscription stays
    // empty, and credits of 2 also make the total 2.
    EXPECT_EQ(full->me(), (MeResponse{UserDTO{"u", {}, {}, {}}, std::nullopt,
                                      UsageDTO{0, false, 0, 0, 2, {}, {}, 2, {}}, LegalConsentDTO{"t", "p"}}));

    // Both tokens and the user are required. The other fields may be left out but not sent in the
    // wrong kind: "900" as text is refused, and so is 0 for a flag.
    const char* bad[] = {
        R"({"refresh_token": "R", "user": {"id": "u"}})",
        R"({"access_token": "A", "refresh_token": null, "user": {"id": "u"}})",
        R"({"access_token": "A", "refresh_token": "R"})",
        R"({"access_token": "A", "refresh_token": "R", "user": {"id": "u"}, "expires_in": "900"})",
        R"({"access_token": "A", "refresh_token": "R", "user": {"id": "u"}, "expires_in": 1e300})",
        R"({"access_token": "A", "refresh_token": "R", "user": {"id": "u"}, "refresh_expires_at": "soon"})",
        R"({"access_token": "A", "refresh_token": "R", "user": {"id": "u"}, "is_new_user": 0})",
    };
    for (const char* text : bad) EXPECT_FALSE(read<SessionPayload>(text)) << text;
}

TEST(AccountRecords, OTPChallengeDefaultsAndTypes) {
    auto empty = read<OTPChallenge>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (OTPChallenge{"", 300, 30, 4}));
    auto given =
        read<OTPChallenge>(R"({"masked_email": "a***@b.c", "expires_in": -1, "resend_after": 0, "code_length": 6})");
    ASSERT_TRUE(given);
    // Zero and negative numbers are kept as sent, so whoever uses the challenge has to deal with
    // them.
    EXPECT_EQ(*given, (OTPChallenge{"a***@b.c", -1, 0, 6}));
    EXPECT_FALSE(read<OTPChallenge>(R"({"code_length": 4.5})"));
    EXPECT_FALSE(read<OTPChallenge>(R"({"code_length": -9223372036854775809})"));  // not -2^63
    // 6.0 is accepted because it is whole, while 4.5 above is not.
    EXPECT_EQ(read<OTPChallenge>(R"({"code_length": 6.0})")->codeLength, 6);
    EXPECT_FALSE(read<OTPChallenge>(R"({"resend_after": "30"})"));
}

TEST(AccountRecords, SessionTokensFromPayload) {
    const Date now = at("2024-05-01T10:00:00Z");
    SessionPayload payload{"A", "R", 3600, at("2024-06-01T00:00:00Z"), "", false, UserDTO{"u", {}, {}, {}}, {}, {}, {}};
    // A lifetime below 60 seconds is raised to 60, so 30, 0 and -5 all end at now + 60, while 61
    // is left alone. The smallest 64-bit value shows that the floor also holds at the far end of
    // the range.
    struct Case {
        std::int64_t expiresIn;
        double seconds;
    } cases[] = {
        {3600, 3600}, {61, 61}, {60, 60}, {30, 60}, {0, 60}, {-5, 60}, {std::numeric_limits<std::int64_t>::min(), 60}};
    for (const auto& c : cases) {
        payload.expiresIn = c.expiresIn;
        EXPECT_EQ(makeSessionTokens(payload, now).accessExpiresAt, addSeconds(now, c.seconds)) << c.expiresIn;
    }

    payload.expiresIn = std::numeric_limits<std::int64_t>::max();
    // Only the direction is checked: a wrapped sum would fall before now, and the exact upper
    // limit is left open.
    EXPECT_GT(makeSessionTokens(payload, now).accessExpiresAt, now);  // saturates, never wraps

    payload.expiresIn = 3600;
    auto tokens = makeSessionTokens(payload, now, "fallback@example.com");
    // The payload's user has no email, so the fallback is used. The next checks show that there is
    // none without a fallback, and that the user's own email wins over it.
    EXPECT_EQ(tokens,
              (SessionTokens{"A", "R", now + 3600s, at("2024-06-01T00:00:00Z"), "", "u", "fallback@example.com"}));
    EXPECT_EQ(makeSessionTokens(payload, now).email, std::nullopt);
    payload.user.email = "user@example.com";
    EXPECT_EQ(makeSessionTokens(payload, now, "fallback@example.com").email, "user@example.com");
}

TEST(AccountRecords, ReadingDoesNotDependOnTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the text behind the pointer.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    // This locale writes decimals with a comma, so a locale-bound parser such as strtod would stop
    // at the point in "1.0e2" and read 1 instead of 100.
    auto usage = read<UsageDTO>(R"({"daily_limit": 1.0e2, "credits": 3.0})");
    // The locale belongs to the whole process, so it is put back before the assertions: a failing
    // ASSERT_TRUE leaves the test at once and would pass the changed locale on to later tests.
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->dailyLimit, 100);
    EXPECT_EQ(usage->credits, 3);
}
