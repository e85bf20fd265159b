/*
 * Converts between the JSON library's tree and JSONValue, and gives typed reads of the variant
 * inside. fromJson recurses with a depth count and passes the first error up unchanged; toJson
 * walks the tree back. Numbers are held as doubles, and intValue decides which of them count as
 * whole, a test toJson reuses to choose between integer and fractional output. A read of the wrong
 * kind gives nothing, except that intValue also accepts digit text.
 */
#include "Core/Foundation/JSONValue.h"

#include <charconv>
#include <cmath>

namespace penwise {
namespace {

// The check covers scalars as well as containers: the root is at depth 0, so a value inside 257
// nested arrays is at depth 257 and fails.
json::Result<JSONValue> read(const json::Json& j, int depth) {
    if (depth > JSONValue::maxDepth) return std::unexpected(json::DecodeError{"JSON nested too deeply"});
    switch (j.type()) {
    case json::Json::value_t::null:
        return JSONValue(nullptr);
    case json::Json::value_t::boolean:
        return JSONValue(j.get<bool>());
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
        // Integers become doubles too, so beyond 2^53 neighbours can merge: 2^53 + 1 is kept as
        // 2^53.
        return JSONValue(j.get<double>());
    case json::Json::value_t::string:
        return JSONValue(j.get<std::string>());
    case json::Json::value_t::array: {
        JSONValue::Array out;
        out.reserve(j.size());
        for (const auto& element : j) {
            auto v = read(element, depth + 1);
            if (!v) return v;
            out.push_back(std::move(*v));
        }
        return JSONValue(std::move(out));
    }
    case json::Json::value_t::object: {
        JSONValue::Object out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = read(it.value(), depth + 1);
            if (!v) return v;
            out.insert_or_assign(it.key(), std::move(*v));
        }
        return JSONValue(std::move(out));
    }
    case json::Json::value_t::binary:
    case json::Json::value_t::discarded:
        break;
    }
    return std::unexpected(json::DecodeError{"not a JSON value"});
}

}  // namespace

JSONValue::Kind JSONValue::kind() const {
    // The cases are positions in value_'s variant, not in Kind, whose order differs. Reordering
    // the variant's alternatives means renumbering them.
    switch (value_.index()) {
    case 1:
        return Kind::boolean;
    case 2:
        return Kind::number;
    case 3:
        return Kind::string;
    case 4:
        return Kind::array;
    case 5:
        return Kind::object;
    default:
        return Kind::null;
    }
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (const auto* d = std::get_if<double>(&value_)) return *d;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const {
    if (const auto* d = std::get_if<double>(&value_)) {
        const double v = *d;
        // -2^63 and 2^63 are exact doubles, so the bounds are exact; NaN fails the first test.
        if (std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63) return static_cast<std::int64_t>(v);
        return std::nullopt;
    }
    if (const auto* s = std::get_if<std::string>(&value_)) {
        std::string_view text = *s;
        bool negative = false;
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        // A lone sign ends here. Only one sign was removed, so "-+5" fails the digit test below.
        if (text.empty()) return std::nullopt;
        for (char c : text)
            if (c < '0' || c > '9') return std::nullopt;
        // Read with the sign so that the smallest value, whose magnitude has no positive
        // counterpart, still fits.
        std::string signedText = negative ? "-" + std::string(text) : std::string(text);
        std::int64_t value = 0;
        // from_chars accepts a minus but no plus, which is why the plus was dropped above.
        // Overflow is reported through ec.
        auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        if (ec != std::errc{} || end != signedText.data() + signedText.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

json::Result<JSONValue> JSONValue::fromJson(const json::Json& j) { return read(j, 0); }

json::Json JSONValue::toJson() const {
    switch (kind()) {
    case Kind::null:
        return nullptr;
    case Kind::boolean:
        return std::get<bool>(value_);
    case Kind::number: {
        // 5.0 is written as 5, while 0.5 (a fraction) and 1e300 (out of range) stay doubles.
        if (auto i = intValue()) return *i;
        return std::get<double>(value_);
    }
    case Kind::string:
        return std::get<std::string>(value_);
    case Kind::array: {
        json::Json out = json::Json::array();
        for (const auto& element : std::get<Array>(value_)) out.push_back(element.toJson());
        return out;
    }
    case Kind::object: {
        json::Json out = json::Json::object();
        for (const auto& [key, element] : std::get<Object>(value_)) out[key] = element.toJson();
        return out;
    }
    }
    return nullptr;
}

std::ostream& operator<<(std::ostream& out, const JSONValue& value) { return out << json::dump(value.toJson()); }

}  // namespace penwise
