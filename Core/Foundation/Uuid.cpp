/*
 * Makes random version 4 UUIDs and converts UUIDs between their 16 bytes and the 36-character
 * text. One generator feeds both the text and the value form, and one formatter writes both letter
 * cases. Parsing accepts either case, so texts that differ only in case give equal bytes.
 */
#include "Core/Foundation/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <random>

namespace penwise {
namespace {

// The kernel's generator, which blocks only until it is seeded once after boot. Identifiers
// need no more than that: no cryptographic library is loaded for them.
bool kernelRandom(std::array<std::uint8_t, 16>& b) {
    std::size_t filled = 0;
    while (filled < b.size()) {
        const ssize_t n = ::getrandom(b.data() + filled, b.size() - filled, 0);
        // A signal may interrupt the call before it delivers bytes; that is a retry, not a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

std::array<std::uint8_t, 16> randomVersion4() {
    std::array<std::uint8_t, 16> b{};
    if (!kernelRandom(b)) {
        // Kernels without getrandom(2): the standard library reads /dev/urandom.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<std::uint8_t>(rd());
    }
    // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant:
    // 0xab becomes 0x4b, and 0xff becomes 0xbf. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return b;
}

std::string format(const std::array<std::uint8_t, 16>& b, const char* hex) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0f]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string makeUuid() { return format(randomVersion4(), "0123456789abcdef"); }

Uuid Uuid::random() { return Uuid{randomVersion4()}; }

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length keeps text[i + 1] in range and the byte count at 16. Every group has an
    // even number of digits, so no pair straddles a hyphen position.
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    // Version and variant bits are not checked, so any 16 bytes in this layout are accepted.
    return id;
}

std::string Uuid::uuidString() const { return format(bytes, "0123456789ABCDEF"); }

}  // namespace penwise
