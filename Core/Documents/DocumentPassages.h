#pragma once

#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Context/ContextProfile.h"
#include "Core/Documents/DocumentImportLimits.h"
#include "Core/Documents/DocumentText.h"

// Turning decoded content into the short passages of an imported document.
namespace penwise {

// Both take valid UTF-8 (what the decoders and the XML parser give); other bytes are read
// safely, each ill-formed sequence counted by its lead bytes.

// Running text to passages: words are re-joined by single spaces, a passage never spans two
// lines and holds at most 1200 scalars; only a single word of 1201 to 2000 scalars stands
// alone in a longer one. Fails with tooLarge (text above maximumTextCharacters, more than
// maximumRows passages) or malformed (a word above 2000 scalars).
std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkText(std::string_view text,
                                                                            const std::optional<std::string>& section,
                                                                            const DocumentImportLimits& limits);

// The passages of paragraphs joined by one blank line ("\n\n"), as chunkText cuts that text,
// with the same failures, without joining them first.
std::expected<std::vector<ReferenceSegment>, DocumentImportError> chunkParagraphs(
    std::span<const std::string> paragraphs, const DocumentImportLimits& limits);

// The passages of a text file's bytes in one pass over them: decodePlainText then chunkText,
// with the same result and the same failure (unreadable before tooLarge before malformed),
// but validating, looking for controls, white space and line breaks and counting scalars
// together. UTF-16 (which starts with its byte-order mark) takes the two steps.
std::expected<std::vector<ReferenceSegment>, DocumentImportError> textFilePassages(std::string_view bytes,
                                                                                   const DocumentImportLimits& limits);

// Every row after the header becomes one passage "Header: value; Other: value" labelled
// "<label>, row <n>" (the header is row 1). Fails with tooLarge when the passages together
// exceed maximumTextCharacters, or ImportCancelled (checked before each row).
std::expected<std::vector<ReferenceSegment>, ImportError> tableSegments(const Table& rows, std::string_view label,
                                                                        const DocumentImportLimits& limits,
                                                                        std::stop_token stop = {});

// The passage text of one row under its header, as tableSegments writes it: "Header: value"
// for each non-empty cell, joined by "; "; a header cell that is empty or missing becomes
// "Column <n>". Appended to `line`; readers that stream their rows use it row by row.
void appendRowPassage(std::string& line, std::span<const std::string> header, std::span<const std::string> row);
void appendRowPassage(std::string& line, std::span<const std::string> header, std::span<const std::string_view> row);

// The label of a row's passage: "<label>, row <number>".
std::string rowLabel(std::string_view label, std::size_t number);

}  // namespace penwise
