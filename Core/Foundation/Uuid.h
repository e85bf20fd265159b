#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

// A random (version 4) UUID in its hyphenated lower-case form: 36 characters.
std::string makeUuid();

// A UUID as a value: 16 bytes, compared and hashed by value, so that the same identifier
// read in upper or lower case is one identifier.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier.
    static Uuid random();
    // The canonical 36-character hyphenated form, hexadecimal digits in either case.
    static std::optional<Uuid> parse(std::string_view text);
    // The canonical form with upper-case hexadecimal digits.
    std::string uuidString() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace penwise

template <>
struct std::hash<penwise::Uuid> {
    std::size_t operator()(const penwise::Uuid& id) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : id.bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
