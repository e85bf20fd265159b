/*
 * Converts between RFC 3339 text and microsecond UTC dates. Reading takes the fixed-position
 * fields through one bounds-checked digit helper, then checks the calendar, then reads an optional
 * fraction and a mandatory zone whose offset is subtracted at the end. Writing clamps the date to
 * a whole second in the supported span first, so that its fields fit the fixed widths.
 */
#include "Core/Foundation/Dates.h"

#include <charconv>

namespace penwise {
namespace {

using namespace std::chrono;

// Needs exactly `count` ASCII digits at `pos`, and leaves `out` untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// The supported span: years 1 to 9999, as the text form allows.
constexpr sys_seconds kEarliest = sys_days{year{1} / January / 1};
constexpr sys_seconds kLatest = sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};

}  // namespace

std::optional<Date> parseRFC3339Date(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length is tested before the first direct index; 20 is the shortest full form, 19
    // characters up to the seconds plus a 'Z'.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days the month lacks, such as 30 February.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;

    std::size_t pos = 19;
    microseconds fraction{0};
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t start = ++pos;
        long long scaled = 0;
        int kept = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the sixth are consumed but dropped. ".123" gives 123, and the padding
            // below makes it 123000 microseconds.
            if (kept < 6) {
                scaled = scaled * 10 + (s[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        for (; kept < 6; ++kept) scaled *= 10;
        fraction = microseconds{scaled};
    }

    minutes offset{0};
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // "+05:00" gives 300 minutes; subtracting them turns 10:20 local time into 05:20 UTC.
        offset = minutes{(s[pos] == '-' ? -1 : 1) * (oh * 60 + om)};
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    // A leap second reads as the first second of the next minute.
    const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - offset;
    return Date(whole) + fraction;
}

std::string formatRFC3339Date(Date date) {
    // floor also rounds towards the past before 1970, where a plain cast would round towards zero.
    sys_seconds secs = floor<seconds>(date);
    if (secs < kEarliest) secs = kEarliest;
    if (secs > kLatest) secs = kLatest;
    const sys_days day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{secs - day};
    char buf[21];
    // Fills from the rightmost digit back, so 7 at width 2 becomes "07".
    auto put = [&](std::size_t at, unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            buf[at + static_cast<std::size_t>(i)] = char('0' + value % 10);
    };
    put(0, static_cast<unsigned>(int(ymd.year())), 4);
    buf[4] = '-';
    put(5, unsigned(ymd.month()), 2);
    buf[7] = '-';
    put(8, unsigned(ymd.day()), 2);
    buf[10] = 'T';
    put(11, static_cast<unsigned>(tod.hours().count()), 2);
    buf[13] = ':';
    put(14, static_cast<unsigned>(tod.minutes().count()), 2);
    buf[16] = ':';
    put(17, static_cast<unsigned>(tod.seconds().count()), 2);
    buf[19] = 'Z';
    return std::string(buf, 20);
}

}  // namespace penwise
