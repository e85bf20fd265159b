#include "Core/Documents/DocumentCharacters.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace penwise::document {
namespace {

std::uint64_t eightBytes(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// A set of characters and the first bytes their UTF-8 forms can start with. A search skips
// every byte that cannot start a member and asks the set only about the rest, so text in
// scripts the set leaves out is passed over a byte at a time without decoding.
class CharacterClass {
public:
    explicit CharacterClass(icu::UnicodeSet set) : set_(std::move(set)) {
        set_.freeze();
        for (int32_t r = 0; r < set_.getRangeCount(); ++r) {
            // The lead byte grows with the code point, so the bytes between those of a range's
            // ends cover the range (less the bytes that never start a character).
            for (unsigned b = leadByte(set_.getRangeStart(r)); b <= leadByte(set_.getRangeEnd(r)); ++b)
                mayStart_[b] = b < 0x80 || b >= 0xC2;
        }
        for (UChar32 c = 0; c < 0x80; ++c) asciiMember_[static_cast<std::size_t>(c)] = set_.contains(c);
    }

    // The offset of the first member in `s`, or its size.
    std::size_t find(std::string_view s) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        const std::size_t n = s.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!mayStart_[bytes[i]]) continue;
            if (contains(s, i)) return i;
        }
        return n;
    }

    bool contains(UChar32 c) const { return set_.contains(c); }

    // Whether the character at `i` is a member.
    bool contains(std::string_view s, std::size_t i) const {
        if (const auto b = static_cast<std::uint8_t>(s[i]); b < 0x80) return asciiMember_[b];
        auto offset = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
        return set_.contains(c);
    }
    bool mayStart(std::uint8_t b) const { return mayStart_[b]; }

    // The length of the longest prefix of members.
    std::size_t span(std::string_view s) const {
        std::size_t i = 0;
        while (i < s.size() && mayStart_[static_cast<uint8_t>(s[i])]) {
            if (const auto b = static_cast<std::uint8_t>(s[i]); b < 0x80) {
                if (!asciiMember_[b]) break;
                ++i;
                continue;
            }
            const std::size_t next = after(s, i);
            if (!contains(s, i)) break;
            i = next;
        }
        return i;
    }

private:
    static unsigned leadByte(UChar32 c) {
        uint8_t buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        return buffer[0];
    }

    // The end of the scalar (or ill-formed sequence) that starts at `i`.
    static std::size_t after(std::string_view s, std::size_t i) {
        auto offset = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
        return static_cast<std::size_t>(offset);
    }

    icu::UnicodeSet set_;
    std::array<bool, 256> mayStart_{};
    std::array<bool, 128> asciiMember_{};  // the set's answers for ASCII, without asking it
};

const CharacterClass& whiteSpace() {
    static const CharacterClass characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set;
        set.applyIntPropertyValue(UCHAR_WHITE_SPACE, 1, status);
        return CharacterClass(set);
    }();
    return characters;
}

const CharacterClass& forbiddenControls() {
    static const CharacterClass characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set;
        set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CC_MASK | U_GC_CF_MASK, status);
        set.remove(0x09, 0x0D).remove(0x85).remove(0xFEFF);
        return CharacterClass(set);
    }();
    return characters;
}

}  // namespace

std::size_t scalarCount(std::string_view utf8) {
    // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
    constexpr std::uint64_t tops = 0x8080808080808080;
    std::size_t continuations = 0, i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        const std::uint64_t word = eightBytes(utf8.data() + i);
        // One bit per continuation byte, moved to the bottom of its byte; the multiplication
        // adds the eight bytes up in the top one (no population count instruction is assumed).
        const std::uint64_t ones = (word & ~(word << 1) & tops) >> 7;
        continuations += static_cast<std::size_t>((ones * 0x0101010101010101) >> 56);
    }
    if (std::endian::native == std::endian::little && i < utf8.size() && utf8.size() >= 8) {
        // The last bytes from the text's last eight, shifted down so that those already
        // counted leave (and zero bytes, no continuation bytes, come in).
        const std::size_t rest = utf8.size() - i;
        const std::uint64_t word = eightBytes(utf8.data() + utf8.size() - 8) >> (8 * (8 - rest));
        const std::uint64_t ones = (word & ~(word << 1) & tops) >> 7;
        continuations += static_cast<std::size_t>((ones * 0x0101010101010101) >> 56);
        i = utf8.size();
    }
    for (; i < utf8.size(); ++i) continuations += (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
    return utf8.size() - continuations;
}

namespace {

// What a byte is as the first of a sequence, for scanPlainText and isValidUtf8: the length of the sequences it
// starts (0: none), with `mayBeForbidden` set where findForbiddenControl must look at them. A
// plain lead byte of two or three (E1 to EF less ED) has no limits on its second byte beyond
// being a continuation byte; E0, ED and four-byte leads are checked by sequenceLength.
constexpr std::uint8_t mayBeForbidden = 0x80, checkedLead = 0x40;

const std::array<std::uint8_t, 256>& leadBytes() {
    static const std::array<std::uint8_t, 256> leads = [] {
        std::array<std::uint8_t, 256> out{};
        const auto& kinds = byteKinds();
        for (unsigned b = 0; b < 256; ++b) {
            std::uint8_t lead = 0;
            if (b < 0x80)
                lead = 1 | (kinds[b] == CharacterKind::forbidden ? mayBeForbidden : 0);
            else if (b >= 0xC2 && b < 0xE0)
                lead = 2;
            else if (b >= 0xE0 && b < 0xF0)
                lead = 3 | (b == 0xE0 || b == 0xED ? checkedLead : 0);
            else if (b >= 0xF0 && b < 0xF5)
                lead = 4 | checkedLead;
            if (b >= 0x80 && forbiddenControls().mayStart(static_cast<std::uint8_t>(b))) lead |= mayBeForbidden;
            out[b] = lead;
        }
        return out;
    }();
    return leads;
}

}  // namespace

PlainTextScan scanPlainText(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto& leads = leadBytes();
    PlainTextScan scan{.valid = true, .forbidden = n, .scalars = 0};
    constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
    auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t lead = leads[p[i]];
        ++scan.scalars;
        switch (lead) {
        case 1:
            // Eight printable ASCII bytes at once: no top bit, none below 0x20 and none 0x7F
            // (each test for a byte below a value is exact for the word as a whole).
            if (i + 8 <= n && p[i + 1] < 0x80) {
                const std::uint64_t word = eightBytes(bytes.data() + i);
                const std::uint64_t del = word ^ (0x7F * ones);
                if (((word | ((word - 0x20 * ones) & ~word) | ((del - ones) & ~del)) & tops) == 0) {
                    i += 8;
                    scan.scalars += 7;
                    continue;
                }
            }
            ++i;
            continue;
        case 2:
            if (n - i < 2 || !continuation(i + 1)) return PlainTextScan{};
            i += 2;
            continue;
        case 3:
            if (n - i < 3 || !continuation(i + 1) || !continuation(i + 2)) return PlainTextScan{};
            i += 3;
            continue;
        case 0:
            return PlainTextScan{};
        default:
            break;
        }
        // A lead byte of a checked sequence, or of one that may be forbidden.
        std::size_t length = 1;
        if (p[i] >= 0x80) {
            length = sequenceLength(p + i, n - i);
            if (length == 0) return PlainTextScan{};
        }
        if ((lead & mayBeForbidden) && scan.forbidden == n &&
            (length == 1 ? byteKinds()[p[i]] == CharacterKind::forbidden
                         : forbiddenControls().contains(static_cast<UChar32>(scalarAt(p + i, length)))))
            scan.forbidden = i;
        i += length;
    }
    return scan;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto& leads = leadBytes();
    auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            // ASCII up to the next byte with its top bit set, a block at a time.
#if defined(__SSE2__)
            if (i + 16 <= n) {
                const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
                i += mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                continue;
            }
#else
            if (i + 8 <= n && (eightBytes(bytes.data() + i) & 0x8080808080808080) == 0) {
                i += 8;
                continue;
            }
#endif
            ++i;
            continue;
        }
        // Runs of plain sequences of one length (Cyrillic, CJK) without going round the loop.
        auto plain = [&](std::size_t k) { return leads[p[k]] & ~mayBeForbidden; };
        switch (plain(i)) {
        case 2:
            do {
                if (n - i < 2 || !continuation(i + 1)) return false;
                i += 2;
            } while (i < n && plain(i) == 2);
            continue;
        case 3:
            do {
                if (n - i < 3 || !continuation(i + 1) || !continuation(i + 2)) return false;
                i += 3;
            } while (i < n && plain(i) == 3);
            continue;
        case 0:
            return false;
        default: {
            const std::size_t length = sequenceLength(p + i, n - i);
            if (length == 0) return false;
            i += length;
        }
        }
    }
    return true;
}

std::size_t findWhiteSpace(std::string_view utf8) {
#if defined(__SSE2__)
    // Blocks of sixteen bytes none of which can start white space are passed over at once: a
    // White_Space character starts with a byte up to 0x20, 0xC2 (U+0085, U+00A0) or 0xE1 to 0xE3
    // (U+1680, U+2000 to U+205F, U+3000). The bytes found are then asked about one by one.
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::size_t n = utf8.size();
    const CharacterClass& members = whiteSpace();
    const __m128i space = _mm_set1_epi8(0x20), c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    const __m128i e1 = _mm_set1_epi8(static_cast<char>(0xE1)), two = _mm_set1_epi8(2);
    for (std::size_t i = 0; i < n;) {
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i fromE1 = _mm_sub_epi8(v, e1);
            const __m128i candidates =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v), _mm_cmpeq_epi8(v, c2)),
                             _mm_cmpeq_epi8(_mm_min_epu8(fromE1, two), fromE1));
            const int mask = _mm_movemask_epi8(candidates);
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        if (members.mayStart(p[i]) && members.contains(utf8, i)) return i;
        ++i;
    }
    return n;
#else
    return whiteSpace().find(utf8);
#endif
}

std::size_t spanWhiteSpace(std::string_view utf8) { return whiteSpace().span(utf8); }

bool containsLineBreak(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x0A && c <= 0x0D) return true;
        if (c == 0xC2 && utf8.substr(i, 2) == "\xC2\x85") return true;
        if (c == 0xE2 && (utf8.substr(i, 3) == "\xE2\x80\xA8" || utf8.substr(i, 3) == "\xE2\x80\xA9")) return true;
    }
    return false;
}

std::size_t findForbiddenControl(std::string_view utf8) { return forbiddenControls().find(utf8); }

CharacterKind kindOf(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    if (forbiddenControls().contains(c)) return CharacterKind::forbidden;
    if (!whiteSpace().contains(c)) return CharacterKind::word;
    const bool breaks = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    return breaks ? CharacterKind::lineBreak : CharacterKind::space;
}

const std::array<CharacterKind, 256>& byteKinds() {
    static const std::array<CharacterKind, 256> kinds = [] {
        std::array<CharacterKind, 256> out{};
        for (unsigned b = 0; b < 256; ++b) {
            if (b < 0x80)
                out[b] = kindOf(b);
            else if (whiteSpace().mayStart(static_cast<std::uint8_t>(b)) ||
                     forbiddenControls().mayStart(static_cast<std::uint8_t>(b)))
                out[b] = CharacterKind::undecided;
            else
                out[b] = CharacterKind::word;
        }
        return out;
    }();
    return kinds;
}

}  // namespace penwise::document
