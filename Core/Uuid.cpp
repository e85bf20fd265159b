/*
 * Fills 16 bytes with random data, stamps the version and variant bits over them and prints them
 * as hex with hyphens.
 */
#include "Uuid.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace penwise {

std::string makeUuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The system's generator is the fallback when OpenSSL cannot seed itself.
        std::random_device rd;
        for (auto& byte : b) byte = static_cast<unsigned char>(rd());
    }
    // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xff turns
    // into 0x4f and 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0f]);
    }
    return out;
}

}  // namespace penwise
