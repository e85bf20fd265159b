#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Dates.h"

// Strict, exception-free JSON reading. An absent key and a key holding null both give the
// field's default; a value of the wrong type fails the whole record; unknown keys are ignored.
namespace penwise::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

template <class T>
using Result = std::expected<T, DecodeError>;

// How deeply arrays and objects may nest in parsed JSON. Copying or comparing a value
// recurses once per level, so deeper input is refused rather than risking the stack.
inline constexpr std::size_t maxDepth = 256;

// Parses bytes as JSON without throwing. Bytes that are not UTF-8 JSON fail, and so does
// nesting deeper than `maxDepth`. A number whose literal is a whole number in the 64-bit range
// ("5", "5.0", "2e3") is stored as an integer; every other number is a double.
Result<Json> parse(std::string_view bytes);

// The value of `key` in `object`, by reference; null when `object` is not an object or the
// key is absent or null.
const Json* member(const Json& object, std::string_view key);

// Decoding of one value. Records provide `static Result<T> fromJson(const Json&)`.
template <class T>
struct Decode;

template <class T>
concept HasFromJson = requires(const Json& j) {
    { T::fromJson(j) } -> std::same_as<Result<T>>;
};

template <HasFromJson T>
struct Decode<T> {
    static Result<T> from(const Json& j) { return T::fromJson(j); }
};

inline DecodeError typeMismatch(std::string_view expected) { return DecodeError{"expected " + std::string(expected)}; }

template <>
struct Decode<std::string> {
    static Result<std::string> from(const Json& j) {
        if (!j.is_string()) return std::unexpected(typeMismatch("a string"));
        return j.get_ref<const std::string&>();
    }
};

template <>
struct Decode<bool> {
    static Result<bool> from(const Json& j) {
        if (!j.is_boolean()) return std::unexpected(typeMismatch("a boolean"));
        return j.get<bool>();
    }
};

template <>
struct Decode<double> {
    static Result<double> from(const Json& j) {
        if (!j.is_number()) return std::unexpected(typeMismatch("a number"));
        return j.get<double>();
    }
};

// Integers: a whole number in range. parse() stores every literal that names one ("5.0"
// counts as 5) as an integer, so a double is never taken: its rounding could carry a value
// from outside the range into it (-9223372036854775809 rounds to -2^63).
template <std::integral I>
requires(!std::same_as<I, bool>) struct Decode<I> {
    static Result<I> from(const Json& j) {
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected(typeMismatch("an integer in range"));
            return static_cast<I>(v);
        }
        if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            if (!std::in_range<I>(v)) return std::unexpected(typeMismatch("an integer in range"));
            return static_cast<I>(v);
        }
        return std::unexpected(typeMismatch("an integer"));
    }
};

template <>
struct Decode<Date> {
    static Result<Date> from(const Json& j) {
        if (!j.is_string()) return std::unexpected(typeMismatch("a date string"));
        const auto& s = j.get_ref<const std::string&>();
        if (auto d = parseRFC3339Date(s)) return *d;
        return std::unexpected(DecodeError{"Not an RFC 3339 date: " + s});
    }
};

template <>
struct Decode<Json> {
    static Result<Json> from(const Json& j) { return j; }
};

template <class T>
struct Decode<std::vector<T>> {
    static Result<std::vector<T>> from(const Json& j) {
        if (!j.is_array()) return std::unexpected(typeMismatch("an array"));
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& e : j) {
            auto v = Decode<T>::from(e);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
        return out;
    }
};

template <class T>
struct Decode<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> from(const Json& j) {
        if (!j.is_object()) return std::unexpected(typeMismatch("an object"));
        std::map<std::string, T> out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = Decode<T>::from(it.value());
            if (!v) return std::unexpected(v.error());
            out.emplace(it.key(), std::move(*v));
        }
        return out;
    }
};

template <class T>
Result<T> decode(const Json& j) {
    return Decode<T>::from(j);
}

// A field with a default: absent or null gives `fallback`.
template <class T>
Result<T> field(const Json& object, std::string_view key, T fallback) {
    if (!object.is_object()) return std::unexpected(typeMismatch("an object"));
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    auto v = Decode<T>::from(*it);
    if (!v) return std::unexpected(DecodeError{std::string(key) + ": " + v.error().message});
    return v;
}

// An optional field: absent or null gives nothing.
template <class T>
Result<std::optional<T>> optionalField(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(typeMismatch("an object"));
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    auto v = Decode<T>::from(*it);
    if (!v) return std::unexpected(DecodeError{std::string(key) + ": " + v.error().message});
    return std::optional<T>(std::move(*v));
}

// A required field: absent or null fails.
template <class T>
Result<T> requiredField(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(typeMismatch("an object"));
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::unexpected(DecodeError{std::string(key) + ": missing"});
    auto v = Decode<T>::from(*it);
    if (!v) return std::unexpected(DecodeError{std::string(key) + ": " + v.error().message});
    return v;
}

inline Result<void> requireObject(const Json& j) {
    if (!j.is_object()) return std::unexpected(typeMismatch("an object"));
    return {};
}

// Reads a record's fields one after another and keeps the first failure, so that a record
// can be built in one expression and checked once:
//     ObjectReader r(j);
//     Thing t{r.required<std::string>("id"), r.get<int>("count", 0)};
//     return r.finish(std::move(t));
class ObjectReader {
public:
    explicit ObjectReader(const Json& j) : json_(j) {
        if (!j.is_object()) error_ = typeMismatch("an object");
    }

    template <class T>
    T get(std::string_view key, T fallback) {
        return take(field<T>(json_, key, fallback));
    }
    template <class T>
    std::optional<T> optional(std::string_view key) {
        return take(optionalField<T>(json_, key));
    }
    template <class T>
    T required(std::string_view key) {
        return take(requiredField<T>(json_, key));
    }

    const std::optional<DecodeError>& error() const { return error_; }

    template <class T>
    Result<T> finish(T value) const {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    template <class T>
    T take(Result<T> r) {
        if (r) return std::move(*r);
        if (!error_) error_ = r.error();
        return T{};
    }

    const Json& json_;
    std::optional<DecodeError> error_;
};

// Compact text of a JSON value; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump(const Json& j);
std::string dump(const OrderedJson& j);

// Appends `s` as a JSON string, exactly as dump() writes it, without building a value: for
// writers of large records that put their text together themselves.
void appendString(std::string& out, std::string_view s);

}  // namespace penwise::json
