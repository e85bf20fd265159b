#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Core/Documents/DocumentImportLimits.h"

namespace penwise {

// A reader for the plain subset of ZIP that office documents use: one disk, no ZIP64, no
// encryption, stored or deflated entries. Opening checks the whole central directory (names
// that could escape a folder, special files, macro projects, executables, the sum of declared
// sizes); reading an entry checks its local header and its CRC-32.
//
// The archive owns its bytes: pass them with std::move to avoid the copy.
class DocumentArchive {
public:
    struct Entry {
        std::string name;          // as stored, UTF-8
        std::uint16_t method;      // 0 stored, 8 deflated
        std::uint16_t flags;       // general-purpose bit flags of the central record
        std::uint64_t compressed;  // bytes
        std::uint64_t expanded;    // bytes
        std::uint32_t crc;
        std::uint64_t offset;  // of the local header
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Fails with tooLarge, malformed or unsafeArchive.
    static std::expected<DocumentArchive, DocumentImportError> open(std::string data,
                                                                    const DocumentImportLimits& limits);

    // The entry's bytes, or nothing when no entry has that name (canonically equivalent
    // spellings are the same name). Fails with malformed.
    std::expected<std::optional<std::string>, DocumentImportError> data(std::string_view name) const;

    std::string_view bytes() const { return bytes_; }
    // Keyed by the name in Unicode normalisation form C.
    const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

private:
    explicit DocumentArchive(std::string bytes) : bytes_(std::move(bytes)) {}

    std::string bytes_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace penwise
