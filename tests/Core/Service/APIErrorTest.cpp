/*
 * Checks how an HTTP error answer becomes an APIError, and how JSONValue holds the free-form
 * details that such an error carries. JSON text runs through json::parse and JSONValue::fromJson,
 * then comes out through the typed accessors or toJson. The envelope tests give
 * apiErrorFromResponse a status, a body and an optional header text, and compare the result with
 * errors made by the APIError factories. A body that does not fit the envelope is no failure of
 * the call: it yields invalidResponse with the status kept. The tests share just two constant
 * helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Service/APIError.h"

using namespace penwise;

namespace {

// Takes the value of both steps unchecked, so a text that fails to parse or convert ends the test
// with an exception. Use it for good input; tests of refusal look at the results of json::parse
// and fromJson themselves.
JSONValue decoded(std::string_view text) { return JSONValue::fromJson(json::parse(text).value()).value(); }

// The 12 differs from the header values used below, so a result of 12.0 shows that the wait came
// from the details.
const char* rateLimited = R"({"error": {"code": "RATE_LIMITED", "details": {"retry_after_seconds": 12}}})";

}  // namespace

// --- JSONValue -------------------------------------------------------------------------------

TEST(JSONValue, IntValueOfNumbers) {
    // A number counts as an integer only when it is whole and fits 64 bits: 3.5 is refused rather
    // than cut to 3.
    EXPECT_EQ(JSONValue(3.0).intValue(), 3);
    EXPECT_EQ(JSONValue(3.5).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(-0.0).intValue(), 0);
    EXPECT_EQ(JSONValue(1e19).intValue(), std::nullopt);
    // The range is lopsided for doubles. -2^63 is exactly the smallest 64-bit integer, while 2^63
    // is one above the largest. That largest value, 2^63 - 1, rounds up to 2^63 as a double, so a
    // check of "not greater than max" would let 2^63 through.
    EXPECT_EQ(JSONValue(-0x1p63).intValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(JSONValue(0x1p63).intValue(), std::nullopt);
    // NaN is neither below nor above a bound, so a check that only rejects values outside the
    // range would miss it. Converting it or an infinity to an integer is undefined in C++.
    EXPECT_EQ(JSONValue(std::nan("")).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::infinity()).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(-std::numeric_limits<double>::infinity()).intValue(), std::nullopt);
}

TEST(JSONValue, IntValueOfTexts) {
    // One leading plus is accepted, which std::from_chars alone would refuse.
    EXPECT_EQ(JSONValue("+7").intValue(), 7);
    EXPECT_EQ(JSONValue("-0").intValue(), 0);
    EXPECT_EQ(JSONValue("12").intValue(), 12);
    EXPECT_EQ(JSONValue("-9223372036854775808").intValue(), std::numeric_limits<std::int64_t>::min());
    // Both ends of the range are read exactly. Going through a double would lose this one, since
    // it rounds to 2^63.
    EXPECT_EQ(JSONValue("9223372036854775807").intValue(), std::numeric_limits<std::int64_t>::max());
    // After at most one sign, the whole text must be decimal digits. 9223372036854775808 is one
    // too large, and "+-1" would slip through a reader that drops the plus and then parses a
    // signed number.
    for (const char* text : {" 7", "7 ", "7.0", "99999999999999999999", "", "+", "-", "1e3", "1,000", "0x10",
                             "9223372036854775808", "--1", "+-1"})
        EXPECT_EQ(JSONValue(text).intValue(), std::nullopt) << text;
}

TEST(JSONValue, IntValueOfOtherKinds) {
    // Nothing is coerced: true is not 1, and an array holding one number is not unwrapped.
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(nullptr).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(JSONValue::Array{JSONValue(1)}).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(JSONValue::Object{{"a", JSONValue(1)}}).intValue(), std::nullopt);
}

TEST(JSONValue, StringValueIsOnlyForTexts) {
    // A number is not formatted into text, although intValue does read numbers out of texts.
    EXPECT_EQ(JSONValue(1).stringValue(), std::nullopt);
    EXPECT_EQ(JSONValue("1").stringValue(), "1");
    EXPECT_EQ(JSONValue(false).stringValue(), std::nullopt);
}

TEST(JSONValue, DecodingKeepsTheKinds) {
    EXPECT_EQ(decoded("1"), JSONValue(1.0));
    EXPECT_EQ(decoded("1").kind(), JSONValue::Kind::number);
    EXPECT_EQ(decoded("true"), JSONValue(true));
    EXPECT_EQ(decoded(R"("1")"), JSONValue("1"));
    EXPECT_EQ(decoded("null"), JSONValue());
    EXPECT_EQ(decoded(R"([1, "a", null])"), JSONValue(JSONValue::Array{JSONValue(1), JSONValue("a"), JSONValue()}));
    EXPECT_EQ(decoded("{}"), JSONValue(JSONValue::Object{}));
    // This is 2^64 - 1, beyond the signed 64-bit range; decoding still gives a number instead of
    // failing.
    EXPECT_EQ(decoded("18446744073709551615").kind(), JSONValue::Kind::number);
    EXPECT_EQ(decoded("-5").numberValue(), -5.0);
}

TEST(JSONValue, EncodingGivesBackTheSameJson) {
    for (const char* text :
         {"1", "true", R"("1")", R"([1,"a",null])", "{}", R"({"a":{"b":[1.5,false]}})", "null", "-3", "1e+300"}) {
        // Parsed trees are compared here, not texts, so spacing plays no part; the two dump checks
        // below cover the written form.
        const auto original = json::parse(text).value();
        EXPECT_EQ(decoded(text).toJson(), original) << text;
    }
    // A whole number is written back without a fraction, even though it equals JSONValue(1.0) once
    // decoded.
    EXPECT_EQ(json::dump(decoded("1").toJson()), "1");
    EXPECT_EQ(json::dump(decoded("2.5").toJson()), "2.5");
}

TEST(JSONValue, EqualityIsByValue) {
    // Key order in an object does not matter and 1 equals 1.0, but order and length of an array do
    // matter, and values of different kinds are never equal in these cases.
    EXPECT_EQ(decoded(R"({"a": 1, "b": "x"})"), decoded(R"({"b": "x", "a": 1.0})"));
    EXPECT_NE(JSONValue(1.0), JSONValue("1"));
    EXPECT_NE(JSONValue(1.0), JSONValue(true));
    EXPECT_NE(decoded("[1, 2]"), decoded("[2, 1]"));
    EXPECT_NE(decoded("[1]"), decoded("[1, 1]"));
    EXPECT_EQ(JSONValue(), JSONValue(nullptr));
}

TEST(JSONValue, DeepNestingFailsWithoutCrashing) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(json::parse(deep));  // the parser refuses it first
    // A value deeper than the reader's own bound, built rather than parsed, fails as well.
    json::Json built = json::Json::array();
    // Each round wraps the previous array in a new one, so 301 arrays are nested at the end. The
    // moves keep the growing tree from being copied every time.
    for (int i = 0; i < 300; ++i) {
        json::Json outer = json::Json::array();
        outer.push_back(std::move(built));
        built = std::move(outer);
    }
    EXPECT_FALSE(JSONValue::fromJson(built));
    // With 100 levels accepted and 301 refused, the reader's bound may move between these two
    // without breaking the test.
    std::string fine(100, '[');
    fine += std::string(100, ']');
    EXPECT_TRUE(JSONValue::fromJson(json::parse(fine).value()));
}

// --- APIError --------------------------------------------------------------------------------

TEST(APIError, AccessorsByCase) {
    const APIError invalid = APIError::invalidResponse(502);
    EXPECT_EQ(invalid.status(), 502);
    EXPECT_EQ(invalid.code(), std::nullopt);
    EXPECT_EQ(invalid.detail("x"), std::nullopt);
    // These cases come without a response, so even the status is empty. serverError() is a null
    // pointer here and must be tested before it is followed.
    for (const APIError& e : {APIError::offline(), APIError::cancelled(), APIError::signedOut()}) {
        EXPECT_EQ(e.status(), std::nullopt);
        EXPECT_EQ(e.code(), std::nullopt);
        EXPECT_EQ(e.serverError(), nullptr);
    }
    // The arguments are status, code, message, details and the wait in seconds.
    const APIError server = APIError::server(429, "RATE_LIMITED", "slow down", {{"limit", JSONValue(5)}}, 3.0);
    EXPECT_EQ(server.kind(), APIError::Kind::server);
    EXPECT_EQ(server.status(), 429);
    EXPECT_EQ(server.code(), "RATE_LIMITED");
    EXPECT_EQ(server.detail("limit"), JSONValue(5));
    EXPECT_EQ(server.detail("other"), std::nullopt);
    EXPECT_EQ(server.serverError()->message, "slow down");
}

TEST(APIError, Equality) {
    EXPECT_EQ(APIError::offline(), APIError::offline());
    EXPECT_NE(APIError::offline(), APIError::cancelled());
    EXPECT_NE(APIError::invalidResponse(500), APIError::invalidResponse(502));
    // The details match whatever order they are given in, and by value, so 1 and 1.0 are the same.
    EXPECT_EQ(APIError::server(400, "X", "", {{"a", JSONValue(1)}, {"b", JSONValue("c")}}),
              APIError::server(400, "X", "", {{"b", JSONValue("c")}, {"a", JSONValue(1.0)}}));
    EXPECT_NE(APIError::server(400, "X"), APIError::server(400, "x"));
    EXPECT_NE(APIError::server(400, "X"), APIError::server(400, "X", "m"));
    // The wait takes part in equality: 3.0 seconds differs from no wait at all.
    EXPECT_NE(APIError::server(400, "X", "", {}, 3.0), APIError::server(400, "X"));
    EXPECT_EQ(APIError::server(400, "X", "", {}, 3.0), APIError::server(400, "X", "", {}, 3.0));
}

TEST(APIError, RetryAfterDurationIsClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(APIError::server(429, "R", "", {}, 1.5).retryAfterDuration(), std::chrono::milliseconds(1500));
    // An infinite or huge count of seconds has to be limited to a long but valid duration. The
    // test asks for more than 1000 years of 365 days, which is 8,760,000 hours, and leaves the
    // exact limit open.
    EXPECT_GT(APIError::server(429, "R", "", {}, inf).retryAfterDuration().value(),
              std::chrono::hours(24 * 365 * 1000));
    EXPECT_GT(APIError::server(429, "R", "", {}, 1e300).retryAfterDuration().value(),
              std::chrono::hours(24 * 365 * 1000));
    // Negative waits stay negative instead of being raised to zero, so callers have to expect
    // them.
    EXPECT_LT(APIError::server(429, "R", "", {}, -inf).retryAfterDuration().value(), Duration::zero());
    // NaN cannot be clamped to either side, so it gives the same answer as a missing wait.
    EXPECT_EQ(APIError::server(429, "R", "", {}, std::nan("")).retryAfterDuration(), std::nullopt);
    EXPECT_EQ(APIError::server(429, "R").retryAfterDuration(), std::nullopt);
    EXPECT_EQ(APIError::offline().retryAfterDuration(), std::nullopt);
}

TEST(APIErrorCode, HoldsTheServiceTexts) {
    // These texts are matched against what the service sends and cannot be derived from the
    // constants' names: providerTimeout is "AI_TIMEOUT".
    EXPECT_EQ(APIErrorCode::invalidRequest, "INVALID_REQUEST");
    EXPECT_EQ(APIErrorCode::emailDelivery, "EMAIL_DELIVERY_FAILED");
    EXPECT_EQ(APIErrorCode::tokenExpired, "TOKEN_EXPIRED");
    EXPECT_EQ(APIErrorCode::dailyLimit, "DAILY_LIMIT_REACHED");
    EXPECT_EQ(APIErrorCode::providerTimeout, "AI_TIMEOUT");
    EXPECT_EQ(APIErrorCode::emptyCompletion, "AI_EMPTY_RESPONSE");
    EXPECT_EQ(APIErrorCode::internalError, "INTERNAL_ERROR");
}

// --- The envelope ----------------------------------------------------------------------------

TEST(ErrorEnvelope, RetryAfterFromDetails) {
    const APIError e = apiErrorFromResponse(429, rateLimited, std::nullopt);
    // The detail is used twice: it becomes the wait of 12.0 seconds and also stays in the details.
    // The missing message turns into an empty text.
    EXPECT_EQ(e, APIError::server(429, "RATE_LIMITED", "", {{"retry_after_seconds", JSONValue(12)}}, 12.0));
}

TEST(ErrorEnvelope, HeaderWinsOverDetails) {
    EXPECT_EQ(apiErrorFromResponse(429, rateLimited, "3").serverError()->retryAfter, 3.0);
    EXPECT_EQ(apiErrorFromResponse(429, rateLimited, "1.5").serverError()->retryAfter, 1.5);
}

TEST(ErrorEnvelope, UnreadableHeaderFallsThroughToDetails) {
    // The whole header must be a number, with no spaces, unit or date form. Otherwise it counts as
    // absent: the wait comes from the details, or is empty when there are none.
    for (const char* header : {" 3", "3 ", "", "Wed, 21 Oct 2015 07:28:00 GMT", "3s", "\t3"}) {
        EXPECT_EQ(apiErrorFromResponse(429, rateLimited, std::string_view(header)).serverError()->retryAfter, 12.0)
            << header;
        EXPECT_EQ(apiErrorFromResponse(429, R"({"error": {"code": "RATE_LIMITED"}})", std::string_view(header))
                      .serverError()
                      ->retryAfter,
                  std::nullopt)
            << header;
    }
    // An embedded zero byte is not the end of the value.
    EXPECT_EQ(apiErrorFromResponse(429, rateLimited,
                                   std::string_view("3\0"
                                                    "5",
                                                    3))
                  .serverError()
                  ->retryAfter,
              12.0);
}

TEST(ErrorEnvelope, HugeAndOddHeaderValuesAreKeptAsRead) {
    // The body has no details, so whatever wait comes out was read from the header.
    auto retry = [](const char* header) {
        return apiErrorFromResponse(429, R"({"error": {"code": "R"}})", header).serverError()->retryAfter;
    };
    // 1e400 is too large for a double and becomes infinity; it is not treated as unreadable.
    // Limiting is left to retryAfterDuration.
    EXPECT_EQ(retry("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(retry("inf"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(retry("nan").value()));
    EXPECT_EQ(retry("-2"), -2.0);
    // Whatever was read, the duration never overflows.
    const auto e = apiErrorFromResponse(429, R"({"error": {"code": "R"}})", "1e400");
    EXPECT_GT(e.retryAfterDuration().value(), Duration::zero());
}

TEST(ErrorEnvelope, RetryAfterSecondsDetailKinds) {
    auto retry = [](const char* value) {
        const std::string body =
            std::string(R"({"error": {"code": "R", "details": {"retry_after_seconds": )") + value + "}}}";
        return apiErrorFromResponse(429, body, std::nullopt).serverError()->retryAfter;
    };
    // Unlike the header, the detail must be whole, as a number or as text: "12" gives 12.0, while
    // 12.5 gives nothing. 1e30 is whole but does not fit 64 bits.
    EXPECT_EQ(retry(R"("12")"), 12.0);
    EXPECT_EQ(retry("12.5"), std::nullopt);
    EXPECT_EQ(retry("true"), std::nullopt);
    EXPECT_EQ(retry("null"), std::nullopt);
    EXPECT_EQ(retry("1e30"), std::nullopt);
    EXPECT_EQ(retry("-4"), -4.0);
}

TEST(ErrorEnvelope, MissingOrNullMessageAndDetails) {
    for (const char* body :
         {R"({"error": {"code": "X"}})", R"({"error": {"code": "X", "message": null, "details": null}})"}) {
        const APIError e = apiErrorFromResponse(400, body, std::nullopt);
        // Must stop the test on another kind, because the next lines follow serverError(), which
        // would then be null.
        ASSERT_EQ(e.kind(), APIError::Kind::server) << body;
        EXPECT_EQ(e.serverError()->message, "");
        EXPECT_TRUE(e.serverError()->details.empty());
        EXPECT_EQ(e.detail("anything"), std::nullopt);
    }
    const APIError full = apiErrorFromResponse(
        403,
        R"({"error": {"code": "CONSENT_REQUIRED", "message": "Accept", "details": {"v": [1, {"a": null}]}, "x": 1}, "y": 2})",
        std::nullopt);
    // The unknown fields "x" and "y" are ignored, while the null nested inside the details is kept
    // as a value.
    EXPECT_EQ(full, APIError::server(403, "CONSENT_REQUIRED", "Accept",
                                     {{"v", JSONValue(JSONValue::Array{
                                                JSONValue(1), JSONValue(JSONValue::Object{{"a", JSONValue()}})})}}));
}

TEST(ErrorEnvelope, NotAnEnvelopeKeepsTheStatus) {
    // One field of the wrong kind spoils the whole envelope, even an optional one beside a good
    // code. The header "3" is given each time to show that an invalid response does not carry a
    // wait.
    for (const char* body :
         {R"({"error": {"message": "x"}})", R"({"detail": "x"})", "<html><body>Bad gateway</body></html>", "",
          R"({"error": "x"})", R"({"error": {"code": 5}})", R"({"error": {"code": null}})",
          R"({"error": {"code": "X", "message": 5}})", R"({"error": {"code": "X", "details": []}})",
          R"({"error": {"code": "X", "details": "d"}})", R"([{"error": {"code": "X"}}])", "null", "\xff\xfe",
          R"({"error": {"code": "X")"})
        EXPECT_EQ(apiErrorFromResponse(502, body, "3"), APIError::invalidResponse(502)) << body;
}

TEST(ErrorEnvelope, DeeplyNestedBodiesAreNotAnEnvelope) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The nesting is tried in place of the error object and inside otherwise good details; in the
    // second case the readable code "X" is given up too.
    for (std::size_t depth : {5'000, 100'000}) {
        const std::string error = R"({"error":)" + nested(depth) + "}";
        EXPECT_EQ(apiErrorFromResponse(500, error, std::nullopt), APIError::invalidResponse(500)) << depth;
        const std::string details = R"({"error": {"code": "X", "details": {"d": )" + nested(depth) + "}}}";
        EXPECT_EQ(apiErrorFromResponse(400, details, std::nullopt), APIError::invalidResponse(400)) << depth;
    }
    // Nesting within the bound is read as usual.
    const std::string shallow = R"({"error": {"code": "X", "details": {"d": )" + nested(100) + "}}}";
    // The three enclosing objects count as well, so this body is 103 levels deep.
    EXPECT_EQ(apiErrorFromResponse(400, shallow, std::nullopt).code(), "X");
}

TEST(ErrorEnvelope, InvalidUtf8InTheBodyIsNotAnEnvelope) {
    // 0xC3 opens a two-byte character, but 0x28 cannot be its second byte.
    EXPECT_EQ(apiErrorFromResponse(500, "{\"error\": {\"code\": \"\xc3\x28\"}}", std::nullopt),
              APIError::invalidResponse(500));
}

TEST(ErrorEnvelope, UnknownCodesAreCarried) {
    // The code is passed on as the service wrote it, so one without special handling still reaches
    // the caller.
    EXPECT_EQ(apiErrorFromResponse(409, R"({"error": {"code": "PRO_DEVICE_LIMIT"}})", std::nullopt).code(),
              "PRO_DEVICE_LIMIT");
}
