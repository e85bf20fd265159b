#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <variant>

// The limits and the error type shared by every reader of a document import. Free of Qt, so
// that the parsers built on them also compile for fuzzing.
namespace penwise {

// The bounds of one import. The constructor clamps every value to [1, cap]; afterwards the
// fields are plain values.
struct DocumentImportLimits {
    static constexpr std::int64_t fileBytesCap = 67'108'864;
    static constexpr std::int64_t expandedBytesCap = 67'108'864;
    static constexpr std::int64_t archiveEntriesCap = 8192;
    static constexpr std::int64_t textCharactersCap = 8'000'000;
    static constexpr std::int64_t rowsCap = 100'000;

    std::int64_t maximumFileBytes;
    std::int64_t maximumExpandedBytes;
    std::int64_t maximumArchiveEntries;
    // Unicode scalars.
    std::int64_t maximumTextCharacters;
    std::int64_t maximumRows;

    DocumentImportLimits(std::int64_t fileBytes, std::int64_t expandedBytes, std::int64_t archiveEntries,
                         std::int64_t textCharacters, std::int64_t rows)
        : maximumFileBytes(std::clamp<std::int64_t>(fileBytes, 1, fileBytesCap)),
          maximumExpandedBytes(std::clamp<std::int64_t>(expandedBytes, 1, expandedBytesCap)),
          maximumArchiveEntries(std::clamp<std::int64_t>(archiveEntries, 1, archiveEntriesCap)),
          maximumTextCharacters(std::clamp<std::int64_t>(textCharacters, 1, textCharactersCap)),
          maximumRows(std::clamp<std::int64_t>(rows, 1, rowsCap)) {}

    // The limits the quick bar imports with.
    static DocumentImportLimits standard() { return {8'388'608, 16'777'216, 2048, 2'000'000, 50'000}; }

    friend bool operator==(const DocumentImportLimits&, const DocumentImportLimits&) = default;
};

enum class DocumentImportError {
    unsupportedFormat,  // not one of the five formats
    tooLarge,           // a size, count or character limit was exceeded
    malformed,          // the content breaks its format
    unsafeArchive,      // an archive or its content could be used for harm
    unreadable,         // the file cannot be read as its format
    noReadableText,     // read, but no passage holds text
};

// The import was cancelled by its caller.
struct ImportCancelled {
    friend bool operator==(ImportCancelled, ImportCancelled) = default;
};

// What an import step can fail with: its own error, the caller's cancellation, or the file
// system's error, the last two passed on unchanged.
using ImportError = std::variant<DocumentImportError, ImportCancelled, std::error_code>;

}  // namespace penwise
