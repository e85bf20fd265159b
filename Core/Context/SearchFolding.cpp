#include "Core/Context/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace penwise::text {
namespace {

// The exact folding of a whole text, with ICU's normalisers.
std::string foldSlowly(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// One code point's folding, as UTF-8. `unsafe` marks a result that can compose with or
// reorder against its neighbours, so that folding scalar by scalar would be wrong.
// What the scalars of a folding are: all alphanumeric, none, some, or there are none.
enum class Output : std::uint8_t { empty, alphanumeric, other, mixed };

struct Entry {
    std::uint8_t length = 0;
    bool unsafe = false;
    bool alphanumeric = false;  // the code point itself
    Output output = Output::empty;
    char bytes[12] = {};
};

bool alphanumeric(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// A block's entries, and beside them the common case packed into one word: a safe folding
// of one to four bytes that is all alphanumeric or all not. Bits 0-31 hold the bytes as they
// lie in memory, 32-39 the length, bit 40 whether it is alphanumeric, bit 48 that the word
// is in use; 0 sends the scalar down the general path.
struct Block {
    std::array<Entry, 256> entries;
    std::array<std::uint64_t, 256> quick{};
    const Entry& operator[](std::size_t low) const { return entries[low]; }
};

constexpr std::size_t blockCount = 0x110000 / 256;

std::unique_ptr<Block> buildBlock(std::size_t block) {
    auto table = std::make_unique<Block>();
    for (std::size_t low = 0; low < 256; ++low) {
        const auto c = static_cast<UChar32>(block * 256 + low);
        Entry& e = table->entries[low];
        e.alphanumeric = alphanumeric(c);
        if (U_IS_SURROGATE(c)) continue;  // never decoded from UTF-8
        char input[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(input, length, c);
        const std::string folded = foldSlowly(std::string_view(input, static_cast<std::size_t>(length)));
        if (folded.size() > sizeof e.bytes) {
            e.unsafe = true;
            continue;
        }
        bool some = false, all = true;
        for (int32_t i = 0; i < static_cast<int32_t>(folded.size());) {
            UChar32 out;
            U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(folded.data()), i,
                            static_cast<int32_t>(folded.size()), out);
            if (u_getCombiningClass(out) != 0 || u_getIntPropertyValue(out, UCHAR_NFC_QUICK_CHECK) != UNORM_YES)
                e.unsafe = true;
            if (alphanumeric(out))
                some = true;
            else
                all = false;
        }
        e.output = folded.empty() ? Output::empty
                   : some && all  ? Output::alphanumeric
                   : !some        ? Output::other
                                  : Output::mixed;
        e.length = static_cast<std::uint8_t>(folded.size());
        std::copy(folded.begin(), folded.end(), e.bytes);
        if (!e.unsafe && e.length >= 1 && e.length <= 4 &&
            (e.output == Output::alphanumeric || e.output == Output::other)) {
            std::uint32_t word = 0;
            std::memcpy(&word, e.bytes, sizeof word);
            table->quick[low] = word | std::uint64_t(e.length) << 32 |
                                std::uint64_t(e.output == Output::alphanumeric) << 40 | std::uint64_t(1) << 48;
        }
    }
    return table;
}

class FoldingTables {
public:
    const Block& block(std::size_t index) {
        std::call_once(built_[index], [&] { blocks_[index] = buildBlock(index); });
        return *blocks_[index];
    }

private:
    std::array<std::once_flag, blockCount> built_;
    std::array<std::unique_ptr<Block>, blockCount> blocks_;
};

FoldingTables& tables() {
    static FoldingTables* instance = new FoldingTables();  // kept for the life of the process
    return *instance;
}

constexpr std::array<char, 128> asciiFolding = [] {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}();

constexpr std::array<bool, 128> asciiAlphanumeric = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
}();

// Records where pieces start and end while a folded text grows: the offset of every scalar
// whose class differs from the one before it. Written without branches for runs of ASCII,
// where word boundaries come every few bytes. Works on a raw pointer and a count of its own
// (written back by finish()), so that the folded text's byte stores, which may alias
// anything, do not make the compiler reload them for every scalar.
class Bounds {
public:
    Bounds(std::vector<std::uint32_t>& buffer, std::size_t& count) : buffer_(buffer), out_(count) {}

    // Room for `scalars` more boundaries.
    void reserve(std::size_t scalars) {
        if (count_ + scalars + 1 > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, count_ + scalars + 1));
        data_ = buffer_.data();
    }
    // The scalar at byte `at` is, or is not, alphanumeric. Call reserve() first.
    void scalar(bool alphanumeric, std::size_t at) {
        data_[count_] = static_cast<std::uint32_t>(at);
        count_ += alphanumeric != inPiece_;
        inPiece_ = alphanumeric;
    }
    // Eight ASCII bytes from byte `at` on: `alphanumeric` has bit 7 of each byte set where that
    // byte is alphanumeric (byte 0 lowest). Only the changes of class are recorded.
    void eightScalars(std::uint64_t alphanumeric, std::size_t at) {
        std::uint64_t changes = alphanumeric ^ (alphanumeric << 8 | (inPiece_ ? 0x80u : 0u));
        while (changes != 0) {
            data_[count_++] = static_cast<std::uint32_t>(at + (static_cast<unsigned>(std::countr_zero(changes)) >> 3));
            changes &= changes - 1;
        }
        inPiece_ = (alphanumeric >> 63) != 0;
    }
    void finish(std::size_t end) {
        reserve(1);
        scalar(false, end);
        out_ = count_;
    }

private:
    std::vector<std::uint32_t>& buffer_;
    std::size_t& out_;
    std::uint32_t* data_ = nullptr;
    std::size_t count_ = 0;
    bool inPiece_ = false;
};

// Bit 7 of each byte of `x` (all ASCII) set where the byte lies in [lo, hi]: adding 0x80 - lo
// sets it from lo on, adding 0x7f - hi from hi + 1 on, and neither sum carries into the next byte.
constexpr std::uint64_t inRange(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    return (x + ones * (0x80u - lo)) & ~(x + ones * (0x7fu - hi)) & ones * 0x80u;
}

// Classifies every scalar of `text` from byte `from` on.
void classify(const std::string& text, Bounds& bounds, std::size_t from) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    bounds.reserve(text.size() - from);
    for (auto i = static_cast<int32_t>(from); i < size;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, size, c);
        bounds.scalar(alphanumeric(c), static_cast<std::size_t>(at));
    }
}

}  // namespace

std::string foldForSearch(std::string_view s) {
    FoldedText out;
    foldForSearch(s, out);
    return out.text();
}

void foldForSearch(std::string_view s, FoldedText& out) {
    std::string& text = out.text_;
    // Written through a pointer into a buffer kept larger than needed, trimmed at the end:
    // appending two bytes at a time to a string costs more than the folding itself.
    text.resize(s.size() + sizeof(Entry::bytes));
    char* folded = text.data();
    std::size_t room = text.size();
    const auto grow = [&](std::size_t atLeast) {
        text.resize(std::max(room * 2, atLeast));
        folded = text.data();
        room = text.size();
    };
    std::size_t n = 0;
    Bounds bounds(out.bounds_, out.boundCount_);
    bounds.reserve(s.size() + 1);  // at most one boundary per input byte, unless `mixed` asks for more
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto size = static_cast<int32_t>(s.size());
    FoldingTables& t = tables();
    const Block* block = nullptr;
    std::size_t blockIndex = SIZE_MAX;
    for (int32_t i = 0; i < size;) {
        if (bytes[i] < 0x80) {
            // ASCII: lower-cased and classified byte by byte; its folding never grows, so room
            // for the rest of the input is room for the run. Earlier foldings may have grown.
            const auto rest = static_cast<std::size_t>(size - i);
            if (n + rest > room) grow(n + rest + sizeof(Entry::bytes));
            if constexpr (std::endian::native == std::endian::little) {
                // Eight bytes at a time while they are all ASCII: lower-cased and classified
                // as words, with a store per change of class only.
                for (; i + 8 <= size; i += 8, n += 8) {
                    std::uint64_t x;
                    std::memcpy(&x, bytes + i, sizeof x);
                    if (x & 0x8080808080808080ull) break;
                    x |= inRange(x, 'A', 'Z') >> 2;
                    std::memcpy(folded + n, &x, sizeof x);
                    bounds.eightScalars(inRange(x, 'a', 'z') | inRange(x, '0', '9'), n);
                }
            }
            for (; i < size && bytes[i] < 0x80; ++i, ++n) {
                folded[n] = asciiFolding[bytes[i]];
                bounds.scalar(asciiAlphanumeric[bytes[i]], n);
            }
            continue;
        }
        // A run of two-byte scalars (Latin letters with marks, Greek, Cyrillic) whose foldings
        // are packed: decoded and copied here. Each folds to at most four bytes.
        if (n + 2 * static_cast<std::size_t>(size - i) + sizeof(Entry::bytes) > room)
            grow(n + 2 * static_cast<std::size_t>(size - i) + sizeof(Entry::bytes));
        for (; i + 1 < size; i += 2) {
            const unsigned lead = bytes[i], trail = bytes[i + 1];
            if (lead - 0xC2u >= 0x1Eu || (trail & 0xC0u) != 0x80u) break;
            const unsigned scalar = (lead & 0x1Fu) << 6 | (trail & 0x3Fu);
            if (scalar >> 8 != blockIndex) {
                blockIndex = scalar >> 8;
                block = &t.block(blockIndex);
            }
            const std::uint64_t quick = block->quick[scalar & 0xff];
            if (quick == 0) break;
            const auto word = static_cast<std::uint32_t>(quick);
            std::memcpy(folded + n, &word, sizeof word);
            bounds.scalar((quick >> 40 & 1) != 0, n);
            n += quick >> 32 & 0xff;
        }
        if (i >= size || bytes[i] < 0x80) continue;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, size, c);
        if (static_cast<std::size_t>(c) >> 8 != blockIndex) {
            blockIndex = static_cast<std::size_t>(c) >> 8;
            block = &t.block(blockIndex);
        }
        if (n + sizeof(Entry::bytes) > room) grow(n + sizeof(Entry::bytes));
        if (const std::uint64_t quick = block->quick[static_cast<std::size_t>(c) & 0xff]; quick != 0) {
            const auto word = static_cast<std::uint32_t>(quick);
            std::memcpy(folded + n, &word, sizeof word);
            bounds.scalar((quick >> 40 & 1) != 0, n);
            n += quick >> 32 & 0xff;
            continue;
        }
        const Entry& e = (*block)[static_cast<std::size_t>(c) & 0xff];
        if (e.unsafe) {
            // The folding depends on neighbours here: fold the whole text the exact way.
            text = foldSlowly(s);
            Bounds exact(out.bounds_, out.boundCount_);
            classify(text, exact, 0);
            exact.finish(text.size());
            return;
        }
        std::memcpy(folded + n, e.bytes, sizeof e.bytes);  // all of them: a fixed-size copy is cheapest
        const std::size_t at = n;
        n += e.length;
        if (e.output == Output::alphanumeric || e.output == Output::other) {
            bounds.scalar(e.output == Output::alphanumeric, at);
        } else if (e.output == Output::mixed) {
            text.resize(n);
            classify(text, bounds, at);
            bounds.reserve(static_cast<std::size_t>(size - i) + 1);
            grow(n + sizeof e.bytes);
        }
    }
    text.resize(n);
    bounds.finish(n);
}

bool isAlphanumeric(char32_t scalar) {
    if (scalar >= 0x110000) return false;
    return tables().block(scalar >> 8)[scalar & 0xff].alphanumeric;
}

}  // namespace penwise::text
