#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Documents/DocumentImportLimits.h"

// Decoding of plain-text files and parsing of CSV, the first steps of a TXT or CSV import.
// Free of Qt so that it also builds for fuzzing.
namespace penwise {

// A row of cells; in a table the first kept row is the header.
using TableRow = std::vector<std::string>;
using Table = std::vector<TableRow>;

// Bytes of a text file to UTF-8 text. UTF-8 is taken as it is; UTF-16 only with a byte-order
// mark. Anything else, and text holding control or format characters other than the white-space
// controls (tab, line feed, vertical tab, form feed, carriage return, U+0085) and U+FEFF, is
// unreadable. A leading U+FEFF is dropped. UTF-8 keeps its buffer: pass the bytes with
// std::move to avoid the copy.
std::expected<std::string, DocumentImportError> decodePlainText(std::string bytes);

// CSV text (valid UTF-8, as decodePlainText gives; other bytes are read safely) to rows of
// trimmed cells. The delimiter is ";" when the first line holds more ";" than ",", else ",".
// Rows without a non-empty cell are dropped. Fails with tooLarge or malformed, or
// ImportCancelled when `stop` is requested (checked at the start and at the end of each row).
std::expected<Table, ImportError> parseCSV(std::string_view text, const DocumentImportLimits& limits,
                                           std::stop_token stop = {});

}  // namespace penwise
