#include "Documents/DocumentPassages.h"

#include <charconv>

#include "Documents/DocumentCharacters.h"
#include "Foundation/Text.h"

namespace penwise {
namespace {

constexpr std::size_t passageScalars = 1200;
constexpr std::size_t longestWordScalars = 2000;

std::string decimal(std::size_t n) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkText(std::string_view text,
                                                                            const std::optional<std::string>& section,
                                                                            const DocumentImportLimits& limits) {
    if (document::scalarCount(text) > static_cast<std::size_t>(limits.maximumTextCharacters))
        return std::unexpected(DocumentImportError::tooLarge);
    const auto maximumPassages = static_cast<std::size_t>(limits.maximumRows);

    std::vector<ReferenceSegment> passages;
    std::string chunk;  // one buffer for every passage; each passage gets an exact copy
    std::size_t chunkScalars = 0;

    auto emit = [&] {
        passages.push_back(ReferenceSegment{chunk, section});
        chunk.clear();
        chunkScalars = 0;
    };
    auto addWord = [&](std::string_view word) -> bool {
        const std::size_t wordScalars = document::scalarCount(word);
        if (wordScalars > longestWordScalars) return false;
        if (chunkScalars + wordScalars + 1 <= passageScalars) {
            if (!chunk.empty()) {
                chunk += ' ';
                ++chunkScalars;
            }
        } else if (!chunk.empty()) {
            emit();
        }
        chunk.append(word);
        chunkScalars += wordScalars;
        return true;
    };
    // A line ends the passage; the end of the text ends the last line.
    auto endLine = [&] {
        if (!chunk.empty()) emit();
        return passages.size() <= maximumPassages;
    };

    // Words and the white space between them, in turns.
    while (!text.empty()) {
        const std::size_t wordLength = document::findWhiteSpace(text);
        if (wordLength > 0 && !addWord(text.substr(0, wordLength)))
            return std::unexpected(DocumentImportError::malformed);
        text.remove_prefix(wordLength);
        const std::size_t spaceLength = document::spanWhiteSpace(text);
        if (document::containsLineBreak(text.substr(0, spaceLength)) && !endLine())
            return std::unexpected(DocumentImportError::tooLarge);
        text.remove_prefix(spaceLength);
    }
    if (!endLine()) return std::unexpected(DocumentImportError::tooLarge);
    return passages;
}

std::expected<std::vector<ReferenceSegment>, ImportError> tableSegments(const Table& rows, std::string_view label,
                                                                        const DocumentImportLimits& limits,
                                                                        std::stop_token stop) {
    std::vector<ReferenceSegment> passages;
    if (rows.size() < 2 || rows.front().empty()) return passages;
    const TableRow& header = rows.front();
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    std::size_t total = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
        std::string line;
        appendRowPassage(line, header, rows[r]);
        total += document::scalarCount(line);
        if (total > maximumScalars) return std::unexpected(DocumentImportError::tooLarge);
        if (line.empty()) continue;
        passages.push_back(ReferenceSegment{std::move(line), rowLabel(label, r + 1)});
    }
    return passages;
}

namespace {

std::size_t decimalDigits(std::size_t n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

template <typename Cell>
void appendCells(std::string& line, std::span<const std::string> header, std::span<const Cell> row) {
    // The exact length first: the passages of a whole workbook stay in memory at once.
    std::size_t length = 0;
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (row[j].empty()) continue;
        if (length > 0) length += 2;
        length += (j < header.size() && !header[j].empty()) ? header[j].size() : 7 + decimalDigits(j + 1);
        length += 2 + row[j].size();
    }
    line.reserve(line.size() + length);
    const std::size_t start = line.size();
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (row[j].empty()) continue;
        if (line.size() != start) line += "; ";
        if (j < header.size() && !header[j].empty())
            line += header[j];
        else
            line.append("Column ").append(decimal(j + 1));
        line += ": ";
        line += row[j];
    }
}

}  // namespace

void appendRowPassage(std::string& line, std::span<const std::string> header, std::span<const std::string> row) {
    appendCells(line, header, row);
}

void appendRowPassage(std::string& line, std::span<const std::string> header, std::span<const std::string_view> row) {
    appendCells(line, header, row);
}

std::string rowLabel(std::string_view label, std::size_t number) {
    const std::string digits = decimal(number);
    std::string name;
    name.reserve(label.size() + 6 + digits.size());
    name.append(label).append(", row ").append(digits);
    return name;
}

}  // namespace penwise
