/*
 * Reads ZIP data held in memory in two stages. open() locates the end record at the tail, walks
 * the central directory from it and fills a map from normalised name to Entry, without reading a
 * local header or expanding anything. data() looks an Entry up, checks the local header against
 * it, then copies or inflates the bytes and verifies their checksum. Both stages build keys with
 * nameKey, so stored and requested names meet in one form. The integer readers do no bounds
 * checking, so a length check has to come before their use.
 */
#include "Core/Documents/DocumentArchive.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <string>

#include "Core/Documents/ZipInflate.h"
#include "Core/Foundation/Text.h"

namespace penwise {
namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint64_t endRecordSize = 22;
constexpr std::uint64_t centralRecordSize = 46;
constexpr std::uint64_t localHeaderSize = 30;
// The comment length is a 16-bit field, which bounds how far back the end record can lie.
constexpr std::uint64_t largestComment = 65'535;

std::uint16_t u16(std::string_view b, std::uint64_t at) {
    // ZIP integers are little-endian. The casts to unsigned char matter where char is signed: a
    // byte of 0xFF would otherwise sign-extend and overwrite the other half. The caller guarantees
    // that at + 1 is inside the view.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// The name under which an entry is stored and looked up: canonically equivalent spellings
// share one key.
std::string nameKey(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Falling back to the raw bytes keeps exact spellings findable, because storing and looking up
    // take the same path.
    if (U_FAILURE(status)) return std::string(name);
    const icu::StringPiece piece(name.data(), static_cast<int32_t>(name.size()));
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(name);
    // ICU calls do nothing when handed a failed status, so it is cleared before the next one.
    status = U_ZERO_ERROR;
    std::string key;
    icu::StringByteSink<std::string> sink(&key);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? key : std::string(name);
}

// Whether a name could reach outside the folder it is unpacked into.
bool isUnsafeName(std::string_view name) {
    if (name.starts_with('/')) return true;
    if (name.find('\\') != std::string_view::npos) return true;
    if (name.find(':') != std::string_view::npos) return true;
    if (name.find('\0') != std::string_view::npos) return true;
    bool dotDot = false, dot = false;
    // Compares whole components, so "a/../b" is caught while "a..b" passes. The last component has
    // no slash after it and ends the loop; for "dir/" it is empty, which is accepted.
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        dotDot = dotDot || part == "..";
        dot = dot || part == ".";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return dotDot || dot;
}

bool isForbiddenContent(std::string_view name) {
    // Only ASCII letters are folded, which is enough for the two ASCII patterns:
    // "xl/vbaProject.bin" matches anywhere in the path, ".exe" only at its end.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("vbaproject") != std::string::npos || lower.ends_with(".exe");
}

}  // namespace

std::expected<DocumentArchive, DocumentImportError> DocumentArchive::open(std::string bytes,
                                                                          const DocumentImportLimits& limits) {
    using enum DocumentImportError;
    DocumentArchive archive(std::move(bytes));
    // Taken after the move, so it views the archive's own buffer. Entries copy their names and
    // keep numeric offsets, so none of them points into that buffer when the archive is returned.
    const std::string_view data = archive.bytes_;
    const std::uint64_t length = data.size();
    if (length < endRecordSize) return std::unexpected(malformed);

    // The end record: the highest signature whose comment ends the data exactly.
    std::optional<std::uint64_t> found;
    // For 100,000 bytes the search runs from 99,978 down to 34,443; shorter data is searched down
    // to 0.
    const std::uint64_t lowest = length > endRecordSize + largestComment ? length - endRecordSize - largestComment : 0;
    for (std::uint64_t at = length - endRecordSize;; --at) {
        if (u32(data, at) == endSignature && at + endRecordSize + u16(data, at + 20) == length) {
            found = at;
            break;
        }
        // Tested before the decrement, since an unsigned position would wrap below zero.
        if (at == lowest) break;
    }
    if (!found) return std::unexpected(malformed);
    const std::uint64_t end = *found;

    const std::uint16_t thisDisk = u16(data, end + 4);
    const std::uint16_t directoryDisk = u16(data, end + 6);
    const std::uint16_t entriesHere = u16(data, end + 8);
    const std::uint16_t total = u16(data, end + 10);
    const std::uint64_t directorySize = u32(data, end + 12);
    const std::uint64_t directoryOffset = u32(data, end + 16);
    if (thisDisk != 0 || directoryDisk != 0) return std::unexpected(unsafeArchive);
    // 0xFFFF is the ZIP64 marker for a count held elsewhere, so it is refused whatever the
    // configured limit.
    if (total > 0xFFFE) return std::unexpected(unsafeArchive);
    if (entriesHere != total) return std::unexpected(unsafeArchive);
    if (total > limits.maximumArchiveEntries) return std::unexpected(unsafeArchive);
    // The directory must touch the end record: offset 1,000 and size 200 require it at 1,200. The
    // 64-bit sum of two 32-bit fields cannot overflow.
    if (directoryOffset + directorySize != end) return std::unexpected(unsafeArchive);

    archive.entries_.reserve(total);
    std::uint64_t expandedSum = 0;
    std::uint64_t p = directoryOffset;
    for (std::uint16_t i = 0; i < total; ++i) {
        if (p + centralRecordSize > end) return std::unexpected(malformed);
        if (u32(data, p) != centralSignature) return std::unexpected(malformed);
        const std::uint16_t flags = u16(data, p + 8);
        const std::uint16_t method = u16(data, p + 10);
        const std::uint32_t crc = u32(data, p + 16);
        const std::uint32_t compressed = u32(data, p + 20);
        const std::uint32_t expanded = u32(data, p + 24);
        const std::uint16_t nameLength = u16(data, p + 28);
        const std::uint16_t extraLength = u16(data, p + 30);
        const std::uint16_t commentLength = u16(data, p + 32);
        const std::uint16_t diskStart = u16(data, p + 34);
        const std::uint32_t attributes = u32(data, p + 38);
        const std::uint64_t localOffset = u32(data, p + 42);
        const std::uint64_t recordEnd = p + centralRecordSize + nameLength + extraLength + commentLength;

        if (recordEnd > end) return std::unexpected(unsafeArchive);
        if (nameLength == 0) return std::unexpected(unsafeArchive);
        // Bits 0 and 6 mark encryption and strong encryption.
        if ((flags & 0x41) != 0) return std::unexpected(unsafeArchive);
        if (method != 0 && method != 8) return std::unexpected(unsafeArchive);
        if (diskStart != 0) return std::unexpected(unsafeArchive);
        if (localOffset >= directoryOffset) return std::unexpected(unsafeArchive);
        // All ones is the ZIP64 marker for a size stored in an extra field.
        if (compressed == 0xFFFFFFFF || expanded == 0xFFFFFFFF) return std::unexpected(unsafeArchive);
        const std::string_view name = data.substr(p + centralRecordSize, nameLength);
        if (!text::isValidUtf8(name)) return std::unexpected(unsafeArchive);
        if (isUnsafeName(name)) return std::unexpected(unsafeArchive);
        std::string key = nameKey(name);
        if (archive.entries_.contains(key)) return std::unexpected(unsafeArchive);
        // The top four bits of a Unix mode give the file type: 0 when unset, 4 for a directory, 8
        // for a regular file. A symbolic link has 10 and is refused.
        const std::uint32_t fileType = attributes >> 28;
        if (fileType != 0 && fileType != 4 && fileType != 8) return std::unexpected(unsafeArchive);
        expandedSum += expanded;
        // Checked on declared sizes before anything is inflated; the 64-bit sum cannot wrap with
        // at most 65,534 entries of 32 bits.
        if (expandedSum > static_cast<std::uint64_t>(limits.maximumExpandedBytes)) return std::unexpected(tooLarge);

        archive.entries_.emplace(std::move(key),
                                 Entry{std::string(name), method, flags, compressed, expanded, crc, localOffset});
        p = recordEnd;
    }
    // The records must fill the directory exactly. An empty archive passes, with p already at the
    // end record.
    if (p != end) return std::unexpected(malformed);

    // Runs after the walk, so a malformed or tooLarge directory is reported ahead of a forbidden
    // name.
    for (const auto& [key, entry] : archive.entries_)
        if (isForbiddenContent(entry.name)) return std::unexpected(unsafeArchive);
    return archive;
}

std::expected<std::optional<std::string>, DocumentImportError> DocumentArchive::data(std::string_view name) const {
    using enum DocumentImportError;
    const auto found = entries_.find(nameKey(name));
    // A missing entry is a success holding an empty optional, distinct from an error.
    if (found == entries_.end()) return std::optional<std::string>();
    const Entry& entry = found->second;
    const std::string_view b = bytes_;
    const std::uint64_t length = b.size();
    const std::uint64_t o = entry.offset;

    if (o + localHeaderSize > length) return std::unexpected(malformed);
    if (u32(b, o) != localSignature) return std::unexpected(malformed);
    if (u16(b, o + 6) != entry.flags) return std::unexpected(malformed);
    if (u16(b, o + 8) != entry.method) return std::unexpected(malformed);
    const std::uint64_t nameLength = u16(b, o + 26);
    const std::uint64_t extraLength = u16(b, o + 28);
    // Uses the local header's own lengths, as its extra field may differ in size from the central
    // one.
    const std::uint64_t start = o + localHeaderSize + nameLength + extraLength;
    // The first test keeps the subtraction from wrapping.
    if (start > length || length - start < entry.compressed) return std::unexpected(malformed);
    const std::string_view localName = b.substr(o + localHeaderSize, nameLength);
    if (!text::isValidUtf8(localName) || nameKey(localName) != found->first) return std::unexpected(malformed);
    const std::string_view packed = b.substr(start, entry.compressed);

    std::string result;
    if (entry.method == 0) {
        if (entry.compressed != entry.expanded) return std::unexpected(malformed);
        result.assign(packed);
    } else {
        // An empty entry still gets a one-byte buffer, though the size passed on is 0; the resize
        // below drops that byte.
        result.assign(std::max<std::uint64_t>(entry.expanded, 1), '\0');
        const int ok = pen_wise_inflate(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(),
                                        reinterpret_cast<std::uint8_t*>(result.data()), entry.expanded);
        if (ok != 1) return std::unexpected(malformed);
        result.resize(entry.expanded);
    }
    // Covers stored and inflated entries alike, over the expanded bytes.
    if (pen_wise_crc32(reinterpret_cast<const std::uint8_t*>(result.data()), result.size()) != entry.crc)
        return std::unexpected(malformed);
    return std::optional<std::string>(std::move(result));
}

}  // namespace penwise
