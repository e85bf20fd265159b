#include "Core/Documents/OfficeXML.h"

#include <expat.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "Core/Documents/DocumentArchive.h"
#include "Core/Documents/DocumentCharacters.h"
#include "Core/Documents/DocumentPassages.h"

namespace penwise {
namespace {

using enum DocumentImportError;

constexpr std::size_t maximumDepth = 64;
constexpr std::size_t maximumNodes = 500'000;
constexpr std::size_t maximumCollectedScalars = 4000;
constexpr std::size_t maximumColumns = 256;
constexpr std::size_t maximumSheets = 128;

// "w:p" -> "p": the last non-empty part between colons.
std::string_view localName(std::string_view name) {
    while (name.ends_with(':')) name.remove_suffix(1);
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The same for the parser's names, which end with a NUL: in one pass, without measuring them
// first.
std::string_view localName(const char* name) {
    const char *c = name, *part = name;
    for (; *c != '\0'; ++c)
        if (*c == ':') part = c + 1;
    if (part == c && c != name) return localName(std::string_view(name, static_cast<std::size_t>(c - name)));
    return std::string_view(part, static_cast<std::size_t>(c - part));
}

// Compares in place: the parser's names end with a NUL and are not measured first.
const char* attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; a && a[0]; a += 2) {
        const char* key = a[0];
        std::size_t i = 0;
        while (i < name.size() && key[i] == name[i]) ++i;
        if (i == name.size() && key[i] == '\0') return a[1];
    }
    return nullptr;
}

// "B7" -> 1, "AA10" -> 26: the reference upper-cased by Unicode rules ("ıw" reads as "IW", "ﬀ"
// as "FF"), then letters A to Z among its first four scalars.
std::size_t columnFromReference(std::string_view reference) {
    std::size_t n = 0, taken = 0;
    // Takes one scalar of the upper-cased reference; false once reading stops.
    auto take = [&](UChar32 upper) {
        if (taken == 4 || upper < 'A' || upper > 'Z') return false;
        ++taken;
        n = n * 26 + static_cast<std::size_t>(upper - 'A' + 1);
        return true;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reference.data());
    const auto size = static_cast<std::int32_t>(std::min<std::size_t>(reference.size(), 64));
    for (std::int32_t i = 0; i < size && taken < 4;) {
        const auto c = bytes[i];
        if (c < 0x80) {
            if (!take(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) break;
            ++i;
            continue;
        }
        // Upper-casing has no context outside a few locales, so the scalars of the upper-cased
        // reference come from its own scalars one by one.
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, i, size, scalar);
        UChar source[2], upper[8];
        std::int32_t length = 0;
        U16_APPEND_UNSAFE(source, length, scalar);
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t upperLength = u_strToUpper(upper, 8, source, length, "", &status);
        if (U_FAILURE(status)) break;
        bool reading = true;
        for (std::int32_t k = 0; k < upperLength && reading;) {
            UChar32 u;
            U16_NEXT(upper, k, upperLength, u);
            reading = take(u);
        }
        if (!reading) break;
    }
    return n == 0 ? 0 : n - 1;
}

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> parseIndex(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > most + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (lowerPrefix.size() > text.size()) return false;
    for (std::size_t k = 0; k < lowerPrefix.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[k]) return false;
    }
    return true;
}

// Whether the text holds "<!doctype" or "<!entity" in any case, in one pass over its "<!"
// (found by their "!", far rarer in XML than "<").
bool containsDeclaration(std::string_view text) {
    for (std::size_t i = text.find('!'); i != std::string_view::npos; i = text.find('!', i + 1)) {
        if (i == 0 || text[i - 1] != '<') continue;
        const std::string_view rest = text.substr(i + 1);
        if (startsWithIgnoringCase(rest, "doctype") || startsWithIgnoringCase(rest, "entity")) return true;
    }
    return false;
}

// Where a worksheet relationship's target lives inside the package, or nothing when it is
// unsafe or not a worksheet. Targets are relative to "xl/"; an absolute target is a part name
// from the package root.
std::optional<std::string> worksheetPart(std::string_view target) {
    if (target.find('\\') != std::string_view::npos || target.find(':') != std::string_view::npos) return std::nullopt;
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string_view::npos) slash = target.size();
        if (target.substr(start, slash - start) == "..") return std::nullopt;
        start = slash + 1;
    }
    if (target.starts_with('/')) {
        target.remove_prefix(1);
        if (!target.starts_with("xl/worksheets/")) return std::nullopt;
        return std::string(target);
    }
    if (!target.starts_with("worksheets/")) return std::nullopt;
    return "xl/" + std::string(target);
}

struct ParseContext {
    OfficeXMLReader* reader;
    XML_Parser parser;
    bool inCdata = false;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParseContext*>(data);
    if (!context->reader->startLocal(localName(name), attributes)) XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* context = static_cast<ParseContext*>(data);
    if (!context->reader->endLocal(localName(name))) XML_StopParser(context->parser, XML_FALSE);
}

// CDATA sections are not character data to the reader: their text is neither counted nor kept.
void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
    auto* context = static_cast<ParseContext*>(data);
    if (context->inCdata) return;
    if (!context->reader->characters(std::string_view(text, static_cast<std::size_t>(length))))
        XML_StopParser(context->parser, XML_FALSE);
}

void XMLCALL onCdataStart(void* data) { static_cast<ParseContext*>(data)->inCdata = true; }
void XMLCALL onCdataEnd(void* data) { static_cast<ParseContext*>(data)->inCdata = false; }

// Declarations never get this far (they are refused before parsing); should one slip through,
// the parse stops.
void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* context = static_cast<ParseContext*>(data);
    if (!context->reader->failure) context->reader->failure = unsafeArchive;
    XML_StopParser(context->parser, XML_FALSE);
}

std::expected<std::string, ImportError> readPart(const DocumentArchive& archive, std::string_view name,
                                                 DocumentImportError whenAbsent) {
    auto part = archive.data(name);
    if (!part) return std::unexpected(part.error());
    if (!*part) return std::unexpected(whenAbsent);
    return std::move(**part);
}

}  // namespace

OfficeXMLReader::OfficeXMLReader(const DocumentImportLimits& limits, Mode mode, std::span<const std::string> shared,
                                 std::stop_token stop)
    : limits(limits), mode(mode), shared(shared), stop_(std::move(stop)) {
    if (mode == Mode::sheet) cellText_.resize(maximumColumns);
}

// The first failure is the one reported: the parser may still report an element's end after
// a stop (an empty element), and what that end finds wrong comes second.
bool OfficeXMLReader::fail(ImportError error) {
    if (!failure) failure = std::move(error);
    return false;
}

bool OfficeXMLReader::start(std::string_view qualifiedName, const char** attributes) {
    return startLocal(localName(qualifiedName), attributes);
}

bool OfficeXMLReader::startLocal(std::string_view name, const char** attributes) {
    ++depth_;
    ++nodes_;
    if (depth_ > maximumDepth || nodes_ > maximumNodes) return fail(tooLarge);
    if (stop_.stop_requested()) return fail(ImportCancelled{});

    switch (mode) {
    case Mode::word:
        if (name == "AlternateContent") alternates_.emplace_back(depth_, false);
        if (!alternates_.empty() && alternates_.back().first + 1 == depth_) {
            if (name == "Choice") alternates_.back().second = true;
            if (name == "Fallback" && alternates_.back().second && skipDepth_ == 0) skipDepth_ = depth_;
        }
        if (skipDepth_ != 0) break;
        if (name == "p") {
            if (openParagraphs_ > 0) outerParagraphs_.push_back(std::move(paragraph_));
            paragraph_.clear();
            ++openParagraphs_;
        }
        if (name == "t") capture_ = "t";
        if (name == "tab" || name == "br") paragraph_ += ' ';
        break;
    case Mode::workbook:
        if (name == "sheet") {
            const char* sheetName = attribute(attributes, "name");
            const char* id = attribute(attributes, "r:id");
            if (sheetName && id) sheets.emplace_back(sheetName, id);
        }
        break;
    case Mode::relationships:
        if (name == "Relationship") {
            const char* id = attribute(attributes, "Id");
            const char* target = attribute(attributes, "Target");
            if (!id || !target) break;
            const char* targetMode = attribute(attributes, "TargetMode");
            if (targetMode && std::string_view(targetMode) == "External") break;
            if (!relationships.emplace(id, target).second) return fail(malformed);
        }
        break;
    case Mode::strings:
        if (name == "si") {
            text_.clear();
            collectedScalars_ = 0;
        }
        if (name == "t") capture_ = "t";
        break;
    case Mode::sheet:
        if (name == "row") row_.clear();
        if (name == "c") {
            cell_.clear();
            collectedScalars_ = 0;
            const char* type = attribute(attributes, "t");
            sharedCell_ = type && std::string_view(type) == "s";
            hasFormula_ = false;
            const char* reference = attribute(attributes, "r");
            column_ = reference ? columnFromReference(reference) : row_.size();
            if (column_ >= maximumColumns) return fail(tooLarge);
        }
        if (name == "f") hasFormula_ = true;
        if (name == "v") capture_ = "v";
        if (name == "t") capture_ = "t";
        break;
    }
    return true;
}

bool OfficeXMLReader::characters(std::string_view data) {
    if (stop_.stop_requested()) return fail(ImportCancelled{});
    const std::size_t count = document::scalarCount(data);  // the parser hands out valid UTF-8 only
    characters_ += count;
    if (characters_ > static_cast<std::size_t>(limits.maximumTextCharacters)) return fail(tooLarge);
    if (!capture_ || skipDepth_ != 0) return true;
    switch (mode) {
    case Mode::sheet:
        cell_ += data;
        collectedScalars_ += count;
        break;
    case Mode::strings:
        text_ += data;
        collectedScalars_ += count;
        break;
    case Mode::word:
        paragraph_ += data;
        break;
    default:
        break;
    }
    if (collectedScalars_ > maximumCollectedScalars) return fail(tooLarge);
    return true;
}

bool OfficeXMLReader::endCell() {
    // A cell beyond the last column has already stopped the parse; an empty element still
    // reports its end, and nothing of it is read.
    if (column_ >= maximumColumns) return true;
    std::string_view value;
    if (hasFormula_) {
        // A formula contributes nothing, not even its cached result.
    } else if (sharedCell_) {
        const auto index = parseIndex(cell_);
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= shared.size()) return fail(malformed);
        value = shared[static_cast<std::size_t>(*index)];
    } else {
        cellText_[column_].assign(cell_);
        value = cellText_[column_];
    }
    if (row_.size() <= column_) row_.resize(column_ + 1);
    row_[column_] = value;
    return true;
}

// A kept row (one with a non-empty cell) is taken and cleared; any other keeps its cells until
// the next row starts.
bool OfficeXMLReader::endRow() {
    bool kept = false;
    for (std::string_view entry : row_) kept = kept || !entry.empty();
    if (!kept) return true;
    const bool ok = takeRow();
    row_.clear();
    return ok;
}

bool OfficeXMLReader::takeRow() {
    if (++keptRows > static_cast<std::size_t>(limits.maximumRows)) return fail(tooLarge);
    if (keptRows == 1) {
        header_.assign(row_.begin(), row_.end());
        return true;
    }
    if (passagesTooLarge) return true;
    std::string line;
    appendRowPassage(line, header_, row_);
    passageScalars += document::scalarCount(line);
    if (passageScalars > static_cast<std::size_t>(limits.maximumTextCharacters)) {
        passagesTooLarge = true;
        passages = {};
        return true;
    }
    if (!line.empty()) passages.push_back(ReferenceSegment{std::move(line), rowLabel(sheetName, keptRows)});
    return true;
}

bool OfficeXMLReader::end(std::string_view qualifiedName) { return endLocal(localName(qualifiedName)); }

bool OfficeXMLReader::endLocal(std::string_view name) {
    if (capture_ && *capture_ == name) capture_.reset();
    bool ok = true;
    switch (mode) {
    case Mode::sheet:
        if (name == "c") ok = endCell();
        if (name == "row") ok = endRow();
        break;
    case Mode::strings:
        if (name == "si") {
            strings.push_back(std::move(text_));
            text_.clear();
            collectedScalars_ = 0;
        }
        break;
    case Mode::word:
        if (skipDepth_ == 0 && name == "p") {
            // An exact copy: the buffer is kept for the next paragraph.
            if (!paragraph_.empty()) paragraphs.push_back(paragraph_);
            paragraph_.clear();
            if (openParagraphs_ > 0) --openParagraphs_;
            // Back to the paragraph that holds this one (a text box), with its text so far.
            if (openParagraphs_ > 0 && !outerParagraphs_.empty()) {
                paragraph_ = std::move(outerParagraphs_.back());
                outerParagraphs_.pop_back();
            }
        }
        if (skipDepth_ == depth_) skipDepth_ = 0;
        if (name == "AlternateContent" && !alternates_.empty() && alternates_.back().first == depth_)
            alternates_.pop_back();
        break;
    default:
        break;
    }
    --depth_;
    return ok;
}

std::expected<void, ImportError> parseXML(std::string_view bytes, OfficeXMLReader& reader) {
    if (!document::isValidUtf8(bytes)) return std::unexpected(unsafeArchive);
    if (bytes.find('\0') != std::string_view::npos) return std::unexpected(unsafeArchive);
    if (containsDeclaration(bytes)) return std::unexpected(unsafeArchive);
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected(tooLarge);

    // The encoding is fixed to UTF-8 whatever the declaration says; entities are never loaded.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::unexpected(tooLarge);
    ParseContext context{&reader, parser};
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetCdataSectionHandler(parser, onCdataStart, onCdataEnd);
    XML_SetEntityDeclHandler(parser, onEntityDeclaration);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // In one call: the part is already in memory, and expat scans a token that spans pieces
    // again with every piece, so a long comment or text fed in pieces costs its length squared.
    // The handlers check for cancellation and stop the parser.
    const XML_Status status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (reader.failure) return std::unexpected(*reader.failure);
    if (status != XML_STATUS_OK) return std::unexpected(malformed);
    return {};
}

std::expected<std::vector<std::string>, ImportError> readWordParagraphs(std::string bytes,
                                                                        const DocumentImportLimits& limits,
                                                                        std::stop_token stop) {
    auto archive = DocumentArchive::open(std::move(bytes), limits);
    if (!archive) return std::unexpected(archive.error());
    auto document = readPart(*archive, "word/document.xml", malformed);
    if (!document) return std::unexpected(document.error());
    OfficeXMLReader reader(limits, OfficeXMLReader::Mode::word, {}, stop);
    if (auto parsed = parseXML(*document, reader); !parsed) return std::unexpected(parsed.error());
    return std::move(reader.paragraphs);
}

std::expected<std::string, ImportError> readWordText(std::string bytes, const DocumentImportLimits& limits,
                                                     std::stop_token stop) {
    auto paragraphs = readWordParagraphs(std::move(bytes), limits, std::move(stop));
    if (!paragraphs) return std::unexpected(paragraphs.error());
    std::size_t length = 0;
    for (const std::string& paragraph : *paragraphs) length += paragraph.size() + 2;
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < paragraphs->size(); ++i) {
        if (i > 0) text += "\n\n";
        text += (*paragraphs)[i];
    }
    return text;
}

std::expected<std::vector<ReferenceSegment>, ImportError> readWorkbookSegments(std::string bytes,
                                                                               const DocumentImportLimits& limits,
                                                                               std::stop_token stop) {
    using Mode = OfficeXMLReader::Mode;
    auto archive = DocumentArchive::open(std::move(bytes), limits);
    if (!archive) return std::unexpected(archive.error());
    auto workbookPart = readPart(*archive, "xl/workbook.xml", malformed);
    if (!workbookPart) return std::unexpected(workbookPart.error());
    auto relationshipsPart = readPart(*archive, "xl/_rels/workbook.xml.rels", malformed);
    if (!relationshipsPart) return std::unexpected(relationshipsPart.error());

    // Every byte handed to the parser counts against the expanded size, so that sheets naming
    // one part many times cost no more than a workbook of that size.
    std::uint64_t parsed = 0;
    auto count = [&](const std::string& part) {
        parsed += part.size();
        return parsed <= static_cast<std::uint64_t>(limits.maximumExpandedBytes);
    };
    if (!count(*workbookPart) || !count(*relationshipsPart)) return std::unexpected(tooLarge);
    OfficeXMLReader workbook(limits, Mode::workbook, {}, stop);
    if (auto parsed = parseXML(*workbookPart, workbook); !parsed) return std::unexpected(parsed.error());
    OfficeXMLReader relationships(limits, Mode::relationships, {}, stop);
    if (auto parsed = parseXML(*relationshipsPart, relationships); !parsed) return std::unexpected(parsed.error());

    std::vector<std::string> shared;
    auto stringsPart = archive->data("xl/sharedStrings.xml");
    if (!stringsPart) return std::unexpected(stringsPart.error());
    if (*stringsPart) {
        if (!count(**stringsPart)) return std::unexpected(tooLarge);
        OfficeXMLReader strings(limits, Mode::strings, {}, stop);
        if (auto parsed = parseXML(**stringsPart, strings); !parsed) return std::unexpected(parsed.error());
        shared = std::move(strings.strings);
    }
    if (workbook.sheets.size() > maximumSheets) return std::unexpected(tooLarge);

    std::vector<ReferenceSegment> passages;
    std::size_t total = 0;
    for (const auto& [sheetName, id] : workbook.sheets) {
        if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
        const auto target = relationships.relationships.find(id);
        if (target == relationships.relationships.end()) return std::unexpected(unsafeArchive);
        const auto partName = worksheetPart(target->second);
        if (!partName) return std::unexpected(unsafeArchive);
        auto sheetPart = readPart(*archive, *partName, unsafeArchive);
        if (!sheetPart) return std::unexpected(sheetPart.error());
        if (!count(*sheetPart)) return std::unexpected(tooLarge);

        OfficeXMLReader sheet(limits, Mode::sheet, shared, stop);
        sheet.sheetName = sheetName;
        sheet.passages = std::move(passages);  // one vector for the whole workbook
        if (auto parsed = parseXML(*sheetPart, sheet); !parsed) return std::unexpected(parsed.error());
        passages = std::move(sheet.passages);
        // Faults of the part come first; then, as for any table, a cancel and the text limit.
        if (sheet.keptRows >= 2 && stop.stop_requested()) return std::unexpected(ImportCancelled{});
        if (sheet.passagesTooLarge) return std::unexpected(tooLarge);
        total += sheet.passageScalars;
        if (total > static_cast<std::size_t>(limits.maximumTextCharacters)) return std::unexpected(tooLarge);
    }
    return passages;
}

}  // namespace penwise
