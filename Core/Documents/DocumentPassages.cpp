#include "Core/Documents/DocumentPassages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "Core/Documents/DocumentCharacters.h"
#include "Core/Foundation/Text.h"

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

namespace {

// Joins words into passages: single spaces between words, a passage never spans two lines and
// holds at most passageScalars; a word of more stands alone, up to longestWordScalars.
class PassageBuilder {
public:
    PassageBuilder(const std::optional<std::string>& section, std::size_t maximumPassages)
        : section_(section), maximumPassages_(maximumPassages) {}

    // False for a word above longestWordScalars.
    bool addWord(std::string_view word, std::size_t wordScalars) {
        if (wordScalars > longestWordScalars) return false;
        if (chunkScalars_ + wordScalars + 1 <= passageScalars) {
            if (!chunk_.empty()) {
                chunk_ += ' ';
                ++chunkScalars_;
            }
        } else if (!chunk_.empty()) {
            emit();
        }
        chunk_.append(word);
        chunkScalars_ += wordScalars;
        return true;
    }

    // A line ends the passage. False once there are more passages than allowed.
    bool endLine() {
        if (!chunk_.empty()) emit();
        return passages_.size() <= maximumPassages_;
    }

    std::vector<ReferenceSegment> take() { return std::move(passages_); }

private:
    void emit() {
        passages_.push_back(ReferenceSegment{chunk_, section_});  // an exact copy; the buffer is kept
        chunk_.clear();
        chunkScalars_ = 0;
    }

    const std::optional<std::string>& section_;
    std::size_t maximumPassages_;
    std::vector<ReferenceSegment> passages_;
    std::string chunk_;  // one buffer for every passage
    std::size_t chunkScalars_ = 0;
};

}  // namespace

namespace {

// Adds the words of `text` to the passages: a line break in it ends the passage.
std::optional<DocumentImportError> addText(PassageBuilder& builder, std::string_view text) {
    // Words and the white space between them, in turns.
    while (!text.empty()) {
        const std::size_t wordLength = document::findWhiteSpace(text);
        if (wordLength > 0) {
            const std::string_view word = text.substr(0, wordLength);
            if (!builder.addWord(word, document::scalarCount(word))) return DocumentImportError::malformed;
        }
        text.remove_prefix(wordLength);
        const std::size_t spaceLength = document::spanWhiteSpace(text);
        if (document::containsLineBreak(text.substr(0, spaceLength)) && !builder.endLine())
            return DocumentImportError::tooLarge;
        text.remove_prefix(spaceLength);
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkText(std::string_view text,
                                                                            const std::optional<std::string>& section,
                                                                            const DocumentImportLimits& limits) {
    // A text has no more scalars than bytes: only a longer one is counted.
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    if (text.size() > maximumScalars && document::scalarCount(text) > maximumScalars)
        return std::unexpected(DocumentImportError::tooLarge);
    PassageBuilder builder(section, static_cast<std::size_t>(limits.maximumRows));
    if (auto failure = addText(builder, text)) return std::unexpected(*failure);
    if (!builder.endLine()) return std::unexpected(DocumentImportError::tooLarge);
    return builder.take();
}

std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkParagraphs(
    std::span<const std::string> paragraphs, const DocumentImportLimits& limits) {
    // The size and then the scalars of the joined text, each blank line two of both.
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    const std::size_t separators = paragraphs.empty() ? 0 : 2 * (paragraphs.size() - 1);
    std::size_t bytes = separators;
    for (const std::string& paragraph : paragraphs) bytes += paragraph.size();
    if (bytes > maximumScalars) {
        std::size_t scalars = separators;
        for (const std::string& paragraph : paragraphs) scalars += document::scalarCount(paragraph);
        if (scalars > maximumScalars) return std::unexpected(DocumentImportError::tooLarge);
    }
    const std::optional<std::string> noSection;
    PassageBuilder builder(noSection, static_cast<std::size_t>(limits.maximumRows));
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // The blank line between two paragraphs ends the passage, as a line break in one does.
        if (i > 0 && !builder.endLine()) return std::unexpected(DocumentImportError::tooLarge);
        if (auto failure = addText(builder, paragraphs[i])) return std::unexpected(*failure);
    }
    if (!builder.endLine()) return std::unexpected(DocumentImportError::tooLarge);
    return builder.take();
}

std::expected<std::vector<ReferenceSegment>, DocumentImportError> textFilePassages(std::string_view bytes,
                                                                                   const DocumentImportLimits& limits) {
    using enum DocumentImportError;
    using Kind = document::CharacterKind;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        // UTF-16: never valid UTF-8, so this is where the two steps would go too.
        auto text = decodePlainText(std::string(bytes));
        if (!text) return std::unexpected(text.error());
        return chunkText(*text, std::nullopt, limits);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);

    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto& kinds = document::byteKinds();
    const auto maximumScalars = static_cast<std::size_t>(limits.maximumTextCharacters);
    const std::optional<std::string> noSection;
    PassageBuilder builder(noSection, static_cast<std::size_t>(limits.maximumRows));
    // The first failure of the passages; text that turns out unreadable or too long fails so
    // instead, so the whole text is read before it counts.
    std::optional<DocumentImportError> failure;
    std::size_t scalars = 0;  // of the whole text
    std::size_t wordStart = 0, wordScalars = 0;

    auto endWord = [&](std::size_t end) {
        if (wordScalars == 0) return;
        if (!failure && scalars <= maximumScalars &&
            !builder.addWord(bytes.substr(wordStart, end - wordStart), wordScalars))
            failure = malformed;
        wordScalars = 0;
    };
    auto endLine = [&] {
        if (!failure && scalars <= maximumScalars && !builder.endLine()) failure = tooLarge;
    };

    for (std::size_t i = 0; i < n;) {
        // A run of word characters at once: each validated and counted, nothing more.
        const std::size_t runStart = i;
        std::size_t runScalars = 0;
        while (i < n && kinds[p[i]] == Kind::word) {
            if (p[i] < 0x80) {
                ++i;
            } else {
                const std::size_t length = document::sequenceLength(p + i, n - i);
                if (length == 0) return std::unexpected(unreadable);
                i += length;
            }
            ++runScalars;
        }
        if (runScalars > 0) {
            if (wordScalars == 0) wordStart = runStart;
            wordScalars += runScalars;
            scalars += runScalars;
        }
        if (i == n) break;
        // A character that may end a word, or that is refused.
        Kind kind = kinds[p[i]];
        std::size_t length = 1;
        if (p[i] >= 0x80) {
            length = document::sequenceLength(p + i, n - i);
            if (length == 0) return std::unexpected(unreadable);
            kind = document::kindOf(document::scalarAt(p + i, length));
        }
        ++scalars;
        switch (kind) {
        case Kind::word:
            if (wordScalars == 0) wordStart = i;
            ++wordScalars;
            break;
        case Kind::space:
            endWord(i);
            break;
        case Kind::lineBreak:
            endWord(i);
            endLine();
            break;
        case Kind::forbidden:
        case Kind::undecided:
            return std::unexpected(unreadable);
        }
        i += length;
    }
    endWord(n);
    endLine();
    if (scalars > maximumScalars) return std::unexpected(tooLarge);
    if (failure) return std::unexpected(*failure);
    return builder.take();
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
