#include "Foundation/Json.h"

#include <charconv>
#include <vector>

namespace penwise::json {
namespace {

// The integer a number's literal names exactly ("5", "5.0", "-12e3", "1.5e1"), or none when it
// names a fraction or lies outside the 64-bit range. The lexer writes the locale's decimal point
// into the literal, so any character that is not a digit, a sign or an exponent mark is taken
// for it.
std::optional<Json> exactInteger(std::string_view literal) {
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
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (digits.empty()) return Json(std::uint64_t{0});
    exponent -= fractionDigits;
    if (exponent < 0) return std::nullopt;  // the last digit is not zero: a fraction
    if (static_cast<std::int64_t>(digits.size()) + exponent > 20) return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return Json(magnitude);
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    return Json(static_cast<std::int64_t>(0 - magnitude));
}

// Builds the value from the parser's events, refusing nesting deeper than `maxDepth`, and
// stores every number whose literal is a whole number in range as an integer, so that integer
// fields read the literal's value rather than a double rounded from it.
class Builder {
public:
    explicit Builder(Json& root) : root_(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& literal) {
        if (auto exact = exactInteger(literal)) return add(std::move(*exact));
        return add(Json(value));
    }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& key) {
        key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    Json& place(Json value) {
        if (open_.empty()) return root_ = std::move(value);
        Json& parent = *open_.back();
        if (parent.is_array()) return parent.emplace_back(std::move(value));
        return parent[key_] = std::move(value);  // a repeated key: the last one wins
    }
    bool open(Json container) {
        if (open_.size() >= maxDepth) return false;
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;  // the containers being filled, outermost first
    std::string key_;
};

}  // namespace

Result<Json> parse(std::string_view bytes) {
    Json j;
    Builder builder(j);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::unexpected(DecodeError{"not JSON"});
    return j;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace penwise::json
