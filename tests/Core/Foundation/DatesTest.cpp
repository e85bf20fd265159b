/*
 * Checks the conversion between RFC 3339 text and Date in both directions, and the adding of
 * seconds held in a double to a Date. The expected dates come from calendar fields through utc(),
 * so the parser and the formatter are each judged against chrono's calendar and not only against
 * each other. Refused text must give an empty result, while dates and sums beyond the range are
 * clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Dates.h"

using namespace penwise;
using namespace std::chrono;

namespace {
Date utc(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return Date(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}
}  // namespace

TEST(Dates, ReadsWholeSecondsFractionsAndOffsets) {
    EXPECT_EQ(parseRFC3339Date("2024-05-01T10:20:30Z"), utc(2024, 5, 1, 10, 20, 30));
    EXPECT_EQ(parseRFC3339Date("2024-05-01T10:20:30.123Z"), utc(2024, 5, 1, 10, 20, 30) + milliseconds(123));
    EXPECT_EQ(parseRFC3339Date("2024-05-01T15:20:30+05:00"), utc(2024, 5, 1, 10, 20, 30));
    // The offset is taken away from the written time, so -01:30 adds ninety minutes: 10:20:30.5
    // becomes 11:50:30.5 UTC.
    EXPECT_EQ(parseRFC3339Date("2024-05-01T10:20:30.5-01:30"), utc(2024, 5, 1, 11, 50, 30) + milliseconds(500));
}

TEST(Dates, RefusesWhatIsNotAnInternetDateTime) {
    for (const char* text :
         {"2024-05-01", "free text", "", "2024-05-01T10:20:30", "2024-05-01 10:20:30Z", "2024-13-01T10:20:30Z",
          "2024-02-30T10:20:30Z", "2024-05-01T24:00:00Z", "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30Zjunk",
          "2024-05-01T10:20:30+0500", "١٠٢٤-05-01T10:20:30Z"})
        EXPECT_FALSE(parseRFC3339Date(text)) << text;
}

TEST(Dates, WritesUtcWholeSeconds) {
    EXPECT_EQ(formatRFC3339Date(utc(2024, 5, 1, 10, 20, 30) + milliseconds(999)), "2024-05-01T10:20:30Z");
    // Half a second before the epoch must round down to 23:59:59; cutting toward zero would give
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(formatRFC3339Date(utc(1969, 12, 31, 23, 59, 59) + milliseconds(500)), "1969-12-31T23:59:59Z");
    const Date d = *parseRFC3339Date("2031-01-02T03:04:05Z");
    EXPECT_EQ(parseRFC3339Date(formatRFC3339Date(d)), d);
}

TEST(Dates, FarDatesStayInRange) {
    EXPECT_EQ(parseRFC3339Date("9999-12-31T23:59:59Z"), utc(9999, 12, 31, 23, 59, 59));
    EXPECT_EQ(formatRFC3339Date(Date::max()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(formatRFC3339Date(Date::min()), "0001-01-01T00:00:00Z");
}

TEST(Clock, SecondsFromPeersNeverOverflow) {
    const Date now = utc(2024, 5, 1, 0, 0, 0);
    EXPECT_EQ(addSeconds(now, 90), now + seconds(90));
    EXPECT_EQ(addSeconds(now, std::nan("")), now);
    // 9.3e18 is just past 2^63 and the last value is 2^64, so a plain cast of either to a signed
    // 64-bit count would be undefined.
    for (double huge : {1e300, std::numeric_limits<double>::infinity(), 9.3e18, 1.8446744073709552e19}) {
        const Date later = addSeconds(now, huge);
        EXPECT_GT(later, now + hours(24 * 365 * 1000)) << huge;
        EXPECT_LT(addSeconds(now, -huge), now - hours(24 * 365 * 1000)) << huge;
        // Adding again saturates rather than wrapping.
        EXPECT_GE(addSeconds(later, huge), later);
    }
}
