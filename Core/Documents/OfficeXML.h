#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/Context/ContextProfile.h"
#include "Core/Documents/DocumentImportLimits.h"
#include "Core/Documents/DocumentText.h"

// Reading the text of Word documents and the rows of workbooks from their XML parts. Free of
// Qt so that it also builds for fuzzing.
namespace penwise {

// The paragraphs of a DOCX file ("word/document.xml") that hold text.
std::expected<std::vector<std::string>, ImportError> readWordParagraphs(std::string bytes,
                                                                        const DocumentImportLimits& limits,
                                                                        std::stop_token stop = {});

// The same, joined by one blank line.
std::expected<std::string, ImportError> readWordText(std::string bytes, const DocumentImportLimits& limits,
                                                     std::stop_token stop = {});

// The passages of every worksheet of an XLSX file, sheet by sheet in workbook order, each row
// labelled "<sheet name>, row <n>".
std::expected<std::vector<ReferenceSegment>, ImportError> readWorkbookSegments(std::string bytes,
                                                                               const DocumentImportLimits& limits,
                                                                               std::stop_token stop = {});

// Collects what one XML part holds for its mode, from the parser's events. Stops the parse at
// the first limit crossed and keeps why in `failure`.
class OfficeXMLReader {
public:
    enum class Mode { word, workbook, relationships, strings, sheet };

    // `shared` (the workbook's shared strings, for worksheets) must outlive the reader.
    OfficeXMLReader(const DocumentImportLimits& limits, Mode mode, std::span<const std::string> shared = {},
                    std::stop_token stop = {});

    // Each returns false when the parse must stop (then `failure` is set).
    bool start(std::string_view qualifiedName, const char** attributes);
    bool characters(std::string_view data);
    bool end(std::string_view qualifiedName);
    // The same, given the name without its prefix ("p" for "w:p").
    bool startLocal(std::string_view localName, const char** attributes);
    bool endLocal(std::string_view localName);

    DocumentImportLimits limits;
    Mode mode;
    std::span<const std::string> shared;
    std::vector<std::string> paragraphs;
    std::vector<std::string> strings;
    std::vector<std::pair<std::string, std::string>> sheets;  // (name, relationship id)
    std::map<std::string, std::string> relationships;         // id to target
    // A worksheet's rows become passages as they end: the first kept row (one with a non-empty
    // cell) is the header, each later one a passage labelled "<sheetName>, row <n>".
    std::string_view sheetName;
    std::vector<ReferenceSegment> passages;  // appended to: it may hold those of earlier sheets
    std::size_t keptRows = 0;
    std::size_t passageScalars = 0;  // of the passages' text, counted until it exceeds the limit
    // The passages together exceeded maximumTextCharacters: those held are let go and no more
    // are kept, but the part is still read to its end, since a fault in it comes first.
    bool passagesTooLarge = false;
    std::optional<ImportError> failure;

private:
    bool fail(ImportError error);
    bool endCell();

    std::stop_token stop_;
    std::string text_;
    std::string paragraph_;
    std::vector<std::string> outerParagraphs_;  // paragraphs that hold the one being read
    std::size_t openParagraphs_ = 0;
    bool endRow();
    bool takeRow();

    std::string cell_;
    bool sharedCell_ = false;                  // the cell's type is "s": its value indexes the shared strings
    std::optional<std::string_view> capture_;  // the name of the element whose text is kept
    // The cells of the row being read: views of shared strings or of cellText_, one text per
    // column that is never moved while the row is read.
    std::vector<std::string_view> row_;
    std::vector<std::string> cellText_;
    TableRow header_;
    std::size_t column_ = 0;
    std::size_t depth_ = 0;
    std::size_t nodes_ = 0;
    std::size_t characters_ = 0;
    std::size_t collectedScalars_ = 0;  // of the cell or shared string being read
    bool hasFormula_ = false;
    // Alternate content: the depth of each open block and whether its choice was seen; while
    // skipDepth_ is set, a fallback that repeats the choice is being passed over.
    std::vector<std::pair<std::size_t, bool>> alternates_;
    std::size_t skipDepth_ = 0;
};

// Checks one XML part (UTF-8 only, no NUL, no document type or entity declarations) and
// parses it into the reader.
std::expected<void, ImportError> parseXML(std::string_view bytes, OfficeXMLReader& reader);

}  // namespace penwise
