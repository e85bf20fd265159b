#include "Context/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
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
using Block = std::array<Entry, 256>;

constexpr std::size_t blockCount = 0x110000 / 256;

std::unique_ptr<Block> buildBlock(std::size_t block) {
    auto table = std::make_unique<Block>();
    for (std::size_t low = 0; low < 256; ++low) {
        const auto c = static_cast<UChar32>(block * 256 + low);
        Entry& e = (*table)[low];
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
// where word boundaries come every few bytes.
class Bounds {
public:
    Bounds(std::vector<std::uint32_t>& buffer, std::size_t& count) : buffer_(buffer), count_(count) { count_ = 0; }

    // Room for `scalars` more boundaries.
    void reserve(std::size_t scalars) {
        if (count_ + scalars + 1 > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, count_ + scalars + 1));
    }
    // The scalar at byte `at` is, or is not, alphanumeric. Call reserve() first.
    void scalar(bool alphanumeric, std::size_t at) {
        buffer_[count_] = static_cast<std::uint32_t>(at);
        count_ += alphanumeric != inPiece_;
        inPiece_ = alphanumeric;
    }
    void finish(std::size_t end) {
        reserve(1);
        scalar(false, end);
    }

private:
    std::vector<std::uint32_t>& buffer_;
    std::size_t& count_;
    bool inPiece_ = false;
};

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
    // Written through an index into a buffer kept larger than needed, trimmed at the end:
    // appending two bytes at a time to a string costs more than the folding itself.
    text.resize(s.size() + sizeof(Entry::bytes));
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
            if (n + rest > text.size()) text.resize(std::max(text.size() * 2, n + rest + sizeof(Entry::bytes)));
            char* folded = text.data();
            for (; i < size && bytes[i] < 0x80; ++i, ++n) {
                folded[n] = asciiFolding[bytes[i]];
                bounds.scalar(asciiAlphanumeric[bytes[i]], n);
            }
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, size, c);
        if (static_cast<std::size_t>(c) >> 8 != blockIndex) {
            blockIndex = static_cast<std::size_t>(c) >> 8;
            block = &t.block(blockIndex);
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
        if (n + sizeof e.bytes > text.size()) text.resize(text.size() * 2);
        std::memcpy(text.data() + n, e.bytes, sizeof e.bytes);  // all of them: a fixed-size copy is cheapest
        const std::size_t at = n;
        n += e.length;
        if (e.output == Output::alphanumeric || e.output == Output::other) {
            bounds.scalar(e.output == Output::alphanumeric, at);
        } else if (e.output == Output::mixed) {
            text.resize(n);
            classify(text, bounds, at);
            bounds.reserve(static_cast<std::size_t>(size - i) + 1);
            text.resize(std::max(text.size() * 2, n + sizeof e.bytes));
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
