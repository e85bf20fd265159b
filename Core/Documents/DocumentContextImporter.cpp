/*
 * Turns one file into an attachment in two stages: the first settles the format from the
 * extension, checks the path and reads the bytes into memory; the second parses those bytes into
 * passages. Whichever parser runs, its passages or its error land in one variable, so dropping
 * blank passages and the final character limit are written once for all formats. Errors of the
 * parsers, of the file system and cancellation travel as one variant. The stop token is handed
 * down and looked at between steps, so a cancelled import ends at the next check.
 */
#include "Core/Documents/DocumentContextImporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "Core/Documents/DocumentCharacters.h"
#include "Core/Documents/DocumentPassages.h"
#include "Core/Documents/DocumentText.h"
#include "Core/Documents/OfficeXML.h"
#include "Core/Foundation/Text.h"

namespace penwise {
namespace {

using enum DocumentImportError;

// Counted in graphemes, so a shortened name can still hold more bytes or scalars than this.
constexpr std::size_t maximumNameCharacters = 200;
constexpr std::size_t maximumPdfPages = 1000;
// Lower case, because the extension is lowered before the search. A format needs an entry here and
// a branch in makeAttachment: with the entry alone, its file is read whole and then refused.
constexpr std::array<std::string_view, 5> formats = {"txt", "csv", "pdf", "docx", "xlsx"};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string decimal(std::size_t n) {
    char buffer[24];
    // The largest 64-bit number has 20 digits, so the buffer suffices and the error code needs no
    // check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

// Lifts a parser's plain error into the wider variant; the passages are moved, not copied.
template <class T>
std::expected<T, ImportError> widen(std::expected<T, DocumentImportError> result) {
    if (!result) return std::unexpected(result.error());
    return std::move(*result);
}

// Call it directly after the failed call, before anything else can overwrite errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Sole owner of a descriptor: a copy would close the same number twice, perhaps after another
// thread had been given it. A negative value is accepted, so the result of open can be wrapped
// before it is checked.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing for a file only read
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads at most `limit` bytes; fewer at the end of the file. The buffer is filled by read()
// alone, never cleared first: a text import is hardly slower than this read.
std::expected<std::string, std::error_code> readAtMost(int fd, std::size_t limit, std::size_t expected) {
    std::string data;
    std::size_t filled = 0;
    // One byte more than expected lets an unchanged file end in the first round: for 100 bytes,
    // 101 are asked for, 100 arrive, and the next read returns 0.
    std::size_t size = std::min(limit, expected + 1);
    int error = 0;
    bool ended = false;
    while (!ended && error == 0) {
        // Growing keeps the bytes already read, so a later round goes on at `filled`; the returned
        // count becomes the string's length.
        data.resize_and_overwrite(size, [&](char* buffer, std::size_t capacity) {
            while (filled < capacity) {
                const ssize_t n = ::read(fd, buffer + filled, capacity - filled);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) error = errno;
                if (n <= 0) break;
                filled += static_cast<std::size_t>(n);
            }
            return filled;
        });
        // A buffer not filled means end of file or an error. A full one below the limit is
        // doubled: a file expected at 100 bytes but now 300 takes buffers of 101, 202 and 404.
        ended = filled < size || size == limit;
        size = std::min(limit, size * 2);
    }
    if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
    return data;
}

}  // namespace

DocumentContextImporter::DocumentContextImporter(DocumentImportLimits limits, std::shared_ptr<const Clock> clock,
                                                 PdfTextReader pdf)
    : limits_(limits), clock_(std::move(clock)), pdf_(std::move(pdf)) {}

BackgroundTask DocumentContextImporter::parse(std::filesystem::path path, Executor& executor,
                                              std::function<void(Result)> done) const {
    // The task holds its own copy of the importer, so it does not depend on this object staying
    // alive.
    return BackgroundTask::start(
        executor,
        [importer = *this, path = std::move(path)](std::stop_token stop) { return importer.importFile(path, stop); },
        std::move(done));
}

DocumentContextImporter::Result DocumentContextImporter::importFile(const std::filesystem::path& path,
                                                                    std::stop_token stop) const {
    if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
    if (path.empty() || !path.has_filename()) return std::unexpected(unreadable);
    // "Report.PDF" gives "pdf"; a file named just ".pdf" has no extension and is unsupported.
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const std::string format = lowerAscii(extension);
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) return std::unexpected(unsupportedFormat);

    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return std::unexpected(lastError());
    if (!S_ISREG(link.st_mode)) return std::unexpected(unreadable);  // links and special files
    const auto maximum = static_cast<std::size_t>(limits_.maximumFileBytes);
    if (link.st_size < 0 || static_cast<std::uint64_t>(link.st_size) > maximum) return std::unexpected(tooLarge);

    // No link is followed and no special file blocks the open, should the path have changed
    // since it was looked at.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(lastError());
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read.
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return std::unexpected(lastError());
    if (!S_ISREG(opened.st_mode)) return std::unexpected(unreadable);

    // The extra byte tells a file exactly at the maximum from a longer one. The size seen earlier
    // merely sizes the first buffer, as the file may have grown.
    auto data = readAtMost(file.get(), maximum + 1, static_cast<std::size_t>(link.st_size));
    if (!data) return std::unexpected(data.error());
    if (data->size() > maximum) return std::unexpected(tooLarge);
    return makeAttachment(std::move(*data), path.filename().string(), format, stop);
}

DocumentContextImporter::Result DocumentContextImporter::makeAttachment(std::string data, std::string_view name,
                                                                        std::string_view format,
                                                                        std::stop_token stop) const {
    // Checked here too, since this method is public and can be given bytes that importFile never
    // measured.
    if (data.size() > static_cast<std::size_t>(limits_.maximumFileBytes)) return std::unexpected(tooLarge);
    if (stop.stop_requested()) return std::unexpected(ImportCancelled{});

    std::expected<std::vector<ReferenceSegment>, ImportError> segments;
    if (format == "txt") {
        segments = widen(textFilePassages(data, limits_));
    } else if (format == "csv") {
        auto text = decodePlainText(std::move(data));
        if (!text) return std::unexpected(text.error());
        auto rows = parseCSV(*text, limits_, stop);
        if (!rows) return std::unexpected(rows.error());
        // The first row serves as header, so a CSV with no other row yields no passages and ends
        // as noReadableText below.
        segments = tableSegments(*rows, "CSV", limits_, stop);
    } else if (format == "pdf") {
        segments = readPdf(data, stop);
    } else if (format == "docx") {
        auto paragraphs = readWordParagraphs(std::move(data), limits_, stop);
        if (!paragraphs) return std::unexpected(paragraphs.error());
        segments = widen(chunkParagraphs(*paragraphs, limits_));
    } else if (format == "xlsx") {
        segments = readWorkbookSegments(std::move(data), limits_, stop);
    } else {
        return std::unexpected(unsupportedFormat);
    }
    if (!segments) return std::unexpected(segments.error());

    // Passages of white space only go, and those kept are counted, in one pass over them.
    std::size_t total = 0;
    // The predicate runs exactly once per passage, which makes counting inside it correct.
    std::erase_if(*segments, [&](const ReferenceSegment& s) {
        if (text::trimWhiteSpace(s.text).empty()) return true;
        total += document::scalarCount(s.text);
        return false;
    });
    if (segments->empty()) return std::unexpected(noReadableText);
    if (total > static_cast<std::size_t>(limits_.maximumTextCharacters)) return std::unexpected(tooLarge);

    // A file name is bytes: one in another encoding gets U+FFFD for what is not UTF-8.
    const std::string validName = text::isValidUtf8(name) ? std::string(name) : text::sanitizeUtf8(name);
    return ContextAttachment{Uuid::random(), std::string(text::prefixGraphemes(validName, maximumNameCharacters)),
                             std::string(format), std::move(*segments), clock_->now()};
}

std::expected<std::vector<ReferenceSegment>, ImportError> DocumentContextImporter::readPdf(const std::string& data,
                                                                                           std::stop_token stop) const {
    // Refuses other content before the PDF reader is called.
    if (!data.starts_with("%PDF-")) return std::unexpected(unreadable);
    // A scalar takes at most four bytes: more text than that is past the character limit.
    const auto maximumTextBytes = 4 * static_cast<std::size_t>(limits_.maximumTextCharacters);
    auto pages = pdf_.pageTexts(data, maximumTextBytes, maximumPdfPages, stop);
    if (!pages) return std::unexpected(pages.error());

    std::vector<ReferenceSegment> segments;
    // Runs over all pages, because chunkText checks one page at a time: with a limit of 2,000,000,
    // three pages of 900,000 scalars each pass alone, but the third brings the total to 2,700,000.
    std::size_t total = 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
        std::string& text = (*pages)[i];
        if (!text::isValidUtf8(text)) text = text::sanitizeUtf8(text);  // passages hold valid UTF-8 only
        total += document::scalarCount(text);
        if (total > static_cast<std::size_t>(limits_.maximumTextCharacters)) return std::unexpected(tooLarge);
        // Cutting page by page keeps a passage within one page. A page without text adds no
        // passage but still uses up its number.
        auto page = chunkText(text, "Page " + decimal(i + 1), limits_);
        if (!page) return std::unexpected(page.error());
        segments.insert(segments.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    }
    return segments;
}

}  // namespace penwise
