#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/Foundation/Json.h"

namespace penwise {

// Any JSON value, as the service's free-form error details carry them. Every JSON
// number is a double, so a number is never a boolean or a text.
class JSONValue {
public:
    using Object = std::map<std::string, JSONValue>;
    using Array = std::vector<JSONValue>;
    enum class Kind { string, number, boolean, object, array, null };

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : value_(value) {}
    JSONValue(double value) : value_(value) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) JSONValue(I value) : value_(static_cast<double>(value)) {}
    JSONValue(std::string value) : value_(std::move(value)) {}
    JSONValue(const char* value) : value_(std::string(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}
    JSONValue(Array value) : value_(std::move(value)) {}

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // The text of a string; none for every other kind (a number is not turned into text).
    std::optional<std::string> stringValue() const;
    // A whole number in the signed 64-bit range, or a text of an optional sign and ASCII
    // digits that fits; none for anything else (fractions, NaN, infinities, overflow).
    std::optional<std::int64_t> intValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;
    const Object* objectValue() const { return std::get_if<Object>(&value_); }
    const Array* arrayValue() const { return std::get_if<Array>(&value_); }

    // Numbers compare numerically, objects by their pairs whatever the order of keys.
    bool operator==(const JSONValue&) const = default;

    // Reading from JSON never throws; nesting deeper than `maxDepth` fails (no stack overflow
    // on hostile input).
    static constexpr int maxDepth = 256;
    static json::Result<JSONValue> fromJson(const json::Json& j);
    // Whole numbers within the 64-bit range are written without a fraction.
    json::Json toJson() const;

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_{nullptr};
};

// Compact JSON text, for test output.
std::ostream& operator<<(std::ostream& out, const JSONValue& value);

}  // namespace penwise
