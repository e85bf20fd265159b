/*
 * Turns JSON text into nlohmann values with its own recursive-descent reader, and writes strings
 * and values back as text. parse runs one Reader over the bytes: the first byte of a value picks
 * its branch, containers recurse with a rising depth, and the branches share one cursor that only
 * moves forward. A failure travels up as false, and parse then drops the partial value and gives a
 * single error. Numbers stay integers where the literal allows it and become doubles otherwise.
 * Reader and appendString share the UTF-8 check, and appendString falls back to dump when it
 * fails.
 */
#include "Core/Foundation/Json.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace penwise::json {
namespace {

// The integer a number's literal names exactly ("5", "5.0", "-12e3", "1.5e1"), or none when it
// names a fraction or lies outside the 64-bit range.
std::optional<Json> exactInteger(std::string_view literal) {
    // Reduces the literal to significant digits times a power of ten: "1.5e1" gives digits "15",
    // one fraction digit and exponent 1, so 15 * 10^0 = 15. The caller has already checked the
    // grammar, so a byte that is neither a digit nor an exponent mark must be the decimal point.
    bool negative = false;
    if (!literal.empty() && literal.front() == '-') {
        negative = true;
        literal.remove_prefix(1);
    }
    std::string digits;
    std::int64_t fractionDigits = 0;
    std::size_t i = 0;
    bool inFraction = false;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c >= '0' && c <= '9') {
            if (digits.empty() && c == '0') {
                // A skipped zero after the point still shifts what follows: "0.05e2" leaves "5"
                // with two fraction digits, so the exponent is 2 - 2 = 0 and the result 5.
                fractionDigits += inFraction;
                continue;  // leading zeros change nothing
            }
            digits.push_back(c);
            fractionDigits += inFraction;
        } else {
            inFraction = true;
        }
    }
    std::int64_t exponent = 0;
    if (i < literal.size()) {
        ++i;
        bool negativeExponent = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negativeExponent = literal[i++] == '-';
        for (; i < literal.size(); ++i) {
            // Beyond a million the exponent decides alone: the number is far out of range or zero.
            if (exponent < 1'000'000) exponent = exponent * 10 + (literal[i] - '0');
        }
        if (negativeExponent) exponent = -exponent;
    }
    // Moving trailing zeros into the exponent makes a negative exponent below mean a real
    // fraction. "5.0" has digits "50", which become "5" with exponent 1; less one fraction digit
    // that is 0, so the number is whole.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Only zeros were read: "-0.0" and "0e9" both give plain 0, whatever the sign and exponent.
    if (digits.empty()) return Json(std::uint64_t{0});
    exponent -= fractionDigits;
    if (exponent < 0) return std::nullopt;  // the last digit is not zero: a fraction
    // The largest 64-bit value has 20 digits, so anything longer is out of range. This also bounds
    // the zeros appended next, so "1e999999" costs no memory.
    if (static_cast<std::int64_t>(digits.size()) + exponent > 20) return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return Json(magnitude);
    // 2^63 itself passes, being the magnitude of the smallest signed value.
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    // Negating as unsigned is defined even for 2^63, which has no positive signed counterpart.
    return Json(static_cast<std::int64_t>(0 - magnitude));
}

// The length of the valid UTF-8 sequence at `p` (lead byte 0x80 or above), 0 when it is
// invalid: overlong forms, surrogates and scalars beyond U+10FFFF are, as RFC 3629 says.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const auto rest = end - p;
    // False past the end as well as out of range, so a sequence cut off by the end of the text
    // counts as invalid.
    const auto trail = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < rest && p[i] >= lo && p[i] <= hi;
    };
    const unsigned char b = p[0];
    // The second byte's range does the filtering: after 0xE0 and 0xF0 it starts higher to exclude
    // overlong forms, after 0xED it stops at 0x9F to exclude surrogates, and after 0xF4 at 0x8F to
    // stay within U+10FFFF. Leads 0xC0 and 0xC1 could only begin overlong pairs, so they fall
    // through to 0.
    if (b >= 0xC2 && b <= 0xDF) return trail(1) ? 2 : 0;
    if (b == 0xE0) return trail(1, 0xA0) && trail(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return trail(1) && trail(2) ? 3 : 0;
    if (b == 0xED) return trail(1, 0x80, 0x9F) && trail(2) ? 3 : 0;
    if (b == 0xF0) return trail(1, 0x90) && trail(2) && trail(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return trail(1) && trail(2) && trail(3) ? 4 : 0;
    if (b == 0xF4) return trail(1, 0x80, 0x8F) && trail(2) && trail(3) ? 4 : 0;
    return 0;
}

// A strict RFC 8259 reader that builds the values itself: strings are taken in runs between
// the bytes that need a look (quote, backslash, controls, the start of a multi-byte sequence)
// rather than a byte at a time, which is what keeps a profile file of 32 MiB quick to load.
// It refuses what nlohmann's reader refuses (invalid UTF-8, lone surrogates, controls in
// strings, leading zeros, trailing text), skips a leading byte order mark as it does, refuses
// nesting deeper than `maxDepth`, lets a repeated key's last value win, and stores every number
// whose literal is a whole number in range as an integer, so that integer fields read the
// literal's value rather than a double rounded from it.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(Json& out) {
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool literal(std::string_view word) {
        // The remaining length is compared first, so the view never reaches past the end.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Callers skip spaces beforehand. On true the cursor stands just past the value; on false
    // `out` may already hold something, as with a misspelt "true", and must not be used.
    bool value(Json& out, std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = Json(std::move(text));
            return true;
        }
        case 't': out = Json(true); return literal("true");
        case 'f': out = Json(false); return literal("false");
        case 'n': out = Json(nullptr); return literal("null");
        default: return number(out);
        }
    }

    bool object(Json& out, std::size_t depth) {
        // Only containers are counted: depths 0 to maxDepth - 1 pass, and a scalar inside the
        // innermost one is still accepted.
        if (depth >= maxDepth) return false;
        ++p_;
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            // Requiring a quote here also refuses a trailing comma, as in {"a":1,}.
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            Json element;
            if (!value(element, depth + 1)) return false;
            // A plain insert would keep the first value of a repeated key.
            members.insert_or_assign(std::move(key), std::move(element));
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_++ != ',') return false;
        }
    }

    bool array(Json& out, std::size_t depth) {
        if (depth >= maxDepth) return false;
        ++p_;
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            // The element is read in place at the array's end. The reference stays valid because
            // deeper calls grow only their own containers. "[1,]" fails here, since ']' starts no
            // value.
            if (!value(elements.emplace_back(), depth + 1)) return false;
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_++ != ',') return false;
        }
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            // Making room before each digit puts the first one highest: "20ac" ends as 0x20AC.
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // The backslash is already consumed, so the cursor is on the character that names the escape.
    bool escape(std::string& out) {
        if (p_ == end_) return false;
        switch (*p_++) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        std::uint32_t c;
        if (!hex4(c)) return false;
        if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low surrogate first
        if (c >= 0xD800 && c <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: for D83D DE00, 0x3D << 10 is 0xF400, and adding 0x200
            // and 0x10000 gives U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        // Encodes the scalar as UTF-8 with six bits in each trailing byte: U+20AC becomes E2 82
        // AC. Surrogates were refused or combined above, so none is encoded here.
        char bytes[4];
        std::size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | c >> 6);
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | c >> 12);
            bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | c >> 18);
            bytes[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        out.append(bytes, n);
        return true;
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        // Each pass copies one run and then deals with the byte that ended it: a quote closes the
        // string, a backslash decodes an escape, and the end of the text or a control fails.
        for (;;) {
            // A run of bytes that stand for themselves.
            const char* run = p_;
            while (p_ != end_) {
                const auto b = static_cast<unsigned char>(*p_);
                if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
                    ++p_;
                } else if (b >= 0x80) {
                    const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                             reinterpret_cast<const unsigned char*>(end_));
                    if (n == 0) return false;
                    p_ += n;
                } else {
                    break;
                }
            }
            out.append(run, p_);
            if (p_ == end_) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (*p_ != '\\') return false;  // a control character
            ++p_;
            if (!escape(out)) return false;
        }
    }

    bool number(Json& out) {
        const char* start = p_;
        // Reports whether at least one digit was taken, which is what refuses "-", "1." and "1e".
        const auto digits = [&] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ != from;
        };
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        // A leading zero takes no more digits, so "01" ends after "0" and the caller then fails on
        // the '1'.
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            integer = false;
        }
        const std::string_view literal(start, static_cast<std::size_t>(p_ - start));
        // Plain integers skip the slower exactInteger when they fit: negative ones are stored
        // signed, the rest unsigned. One that overflows, such as 18446744073709551616, falls
        // through, gets none from exactInteger too, and is read as a double.
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (auto [e, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v); ec == std::errc{}) {
                    out = Json(v);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto [e, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v); ec == std::errc{}) {
                    out = Json(v);
                    return true;
                }
            }
        }
        if (auto exact = exactInteger(literal)) {
            out = std::move(*exact);
            return true;
        }
        // strtod's reading whatever the locale; a number beyond the doubles' range is refused.
        static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        // strtod_l needs a terminating null, which a view into the middle of the text lacks.
        const std::string copy(literal);
        const double value = ::strtod_l(copy.c_str(), nullptr, cLocale);
        // Overflow such as "1e400" comes back as infinity and is refused; a number too small for a
        // double is finite and passes.
        if (!std::isfinite(value)) return false;
        out = Json(value);
        return true;
    }

    // The unread text is [p_, end_). Both point into the caller's buffer, which must outlive the
    // Reader.
    const char* p_;
    const char* end_;
};

}  // namespace

Result<Json> parse(std::string_view bytes) {
    Json j;
    if (!Reader(bytes).document(j)) return std::unexpected(DecodeError{"not JSON"});
    return j;
}

// A non-object, an absent key and a null value all give nullptr, so callers cannot tell them
// apart. The result points into `object` and is valid only while that entry exists.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

void appendString(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    // Marks where this string begins, so that the fallback can cut off the quote and runs already
    // written while keeping what `out` held before.
    const std::size_t start = out.size();
    out += '"';
    for (;;) {
        // A run of bytes that stand for themselves, valid multi-byte sequences included.
        const auto* run = p;
        for (;;) {
            while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
            // Below 0x80 the byte is one that needs an escape, so the run ends; higher bytes must
            // prove to be a valid sequence first.
            if (p == end || *p < 0x80) break;
            const std::size_t n = utf8SequenceLength(p, end);
            if (n == 0) {
                // Invalid UTF-8: dump()'s replacement rules, for this string only.
                out.resize(start);
                out += dump(Json(std::string(s)));
                return;
            }
            p += n;
        }
        out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
        if (p == end) break;
        switch (const unsigned char c = *p++) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out += '"';
}

// -1 gives compact output and false leaves non-ASCII text unescaped. With `replace`, invalid UTF-8
// becomes U+FFFD, where the library's default handler would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace penwise::json
