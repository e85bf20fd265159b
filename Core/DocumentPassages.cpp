/*
 * Cuts text and table rows into passages for reference, each with a note of where it came from.
 * chunkText() scans the text once, packs words into a chunk and emits it when it is full or the
 * line ends. tableSegments() makes one passage per data row, naming each value by its column. Both
 * give an error rather than a shortened result when a limit is passed.
 */
#include "DocumentPassages.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

#include "Text.h"

namespace penwise {
namespace {

constexpr std::size_t passageScalars = 1200;
constexpr std::size_t longestWordScalars = 2000;

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isWhiteSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

std::string decimal(std::size_t n) {
    char buffer[24];
    // A 64-bit value has at most 20 digits, so the buffer always suffices and the error code needs
    // no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkText(
    std::string_view text, const std::optional<std::string>& section, const DocumentImportLimits& limits) {
    if (text::scalarCount(text) > static_cast<std::size_t>(limits.maximumTextCharacters))
        return std::unexpected(DocumentImportError::tooLarge);
    const auto maximumPassages = static_cast<std::size_t>(limits.maximumRows);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    std::vector<ReferenceSegment> passages;
    std::string chunk;
    std::size_t chunkScalars = 0;
    std::size_t wordStart = 0, wordScalars = 0;
    bool inWord = false;

    auto emit = [&] {
        passages.push_back(ReferenceSegment{std::move(chunk), section});
        // A moved-from string has no specified content, so it is cleared before reuse.
        chunk.clear();
        chunkScalars = 0;
    };
    // Adds the word that ends at `end` to the chunk.
    auto endWord = [&](std::size_t end) -> bool {
        inWord = false;
        if (wordScalars > longestWordScalars) return false;
        // The 1 is the joining space: a chunk of 1190 scalars still takes a word of 9, but a word
        // of 10 starts a new passage. A word of 1200 to 2000 scalars is never split and becomes a
        // passage of its own.
        if (chunkScalars + wordScalars + 1 <= passageScalars) {
            if (!chunk.empty()) {
                chunk += ' ';
                ++chunkScalars;
            }
        } else if (!chunk.empty()) {
            emit();
        }
        chunk.append(text.substr(wordStart, end - wordStart));
        chunkScalars += wordScalars;
        return true;
    };

    for (int32_t i = 0; i <= length;) {
        const int32_t start = i;
        UChar32 c = 0x0A;  // the end of the text ends the last line
        if (i < length) U8_NEXT_OR_FFFD(bytes, i, length, c);
        else ++i;
        const bool lineEnd = isLineBreak(c);
        if (lineEnd || isWhiteSpace(c)) {
            if (inWord && !endWord(static_cast<std::size_t>(start))) return std::unexpected(DocumentImportError::malformed);
            if (lineEnd) {
                // CR LF counts as two line ends; the second finds the chunk empty and emits
                // nothing.
                if (!chunk.empty()) emit();
                if (passages.size() > maximumPassages) return std::unexpected(DocumentImportError::tooLarge);
            }
        } else {
            if (!inWord) {
                inWord = true;
                wordStart = static_cast<std::size_t>(start);
                wordScalars = 0;
            }
            ++wordScalars;
        }
    }
    return passages;
}

std::expected<std::vector<ReferenceSegment>, ImportError> tableSegments(const Table& rows, std::string_view label,
                                                                        const DocumentImportLimits& limits,
                                                                        std::stop_token stop) {
    std::vector<ReferenceSegment> passages;
    // A header without data rows is no error, just no passages.
    if (rows.size() < 2 || rows.front().empty()) return passages;
    const TableRow& header = rows.front();
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    std::size_t total = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
        std::string line;
        const TableRow& row = rows[r];
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (row[j].empty()) continue;
            if (!line.empty()) line += "; ";
            // With the header "Name", "Price", the row "Pen", "", "2" becomes "Name: Pen; Column
            // 3: 2".
            if (j < header.size() && !header[j].empty()) line += header[j];
            else line += "Column " + decimal(j + 1);
            line += ": ";
            line += row[j];
        }
        // Counts the built line, repeated column names included, so the total can exceed the size
        // of the cells.
        total += text::scalarCount(line);
        if (total > maximumScalars) return std::unexpected(DocumentImportError::tooLarge);
        if (!line.empty())
            passages.push_back(ReferenceSegment{std::move(line), std::string(label) + ", row " + decimal(r + 1)});
    }
    return passages;
}

}  // namespace penwise
