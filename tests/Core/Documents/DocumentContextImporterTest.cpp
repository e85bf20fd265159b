/*
 * Imports real files from disk and compares the resulting segments, names, formats and errors with
 * what each input should give. The fixture supplies a temporary directory, a hand-driven clock and
 * an importer with standard limits, and most tests write bytes under a chosen name and import that
 * path. Tests of a particular limit build a second importer with a tighter value that shares the
 * same clock and PDF reader. The same parsing is also reached from bytes in memory through
 * `makeAttachment`, and asynchronously through `parse`, whose result arrives only while the clock
 * is being run.
 */
#include "Core/Documents/DocumentContextImporter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "AppDriver/TempDir.h"
#include "Fixtures/MinimalPdf.h"
#include "Fixtures/ZipBuilder.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using penwise::testing::ManualExecutor;
using penwise::testing::TempDir;
using enum DocumentImportError;

namespace {

const std::filesystem::path data = PENWISE_TEST_DATA;

std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed on to be read. Binary mode keeps line endings and byte-order marks
    // exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A PDF of `pages` empty pages (no text layer), with a correct cross-reference table.
std::string emptyPdf(int pages) {
    // References count objects from 1, so the page tree at index 1 is "2 0 R" and page i, at index
    // 2 + i, is "3 + i 0 R". The second entry stays empty until the loop has gathered the list of
    // pages. Two pages give the kids "3 0 R 4 0 R " and a count of 2.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return penwise::testing::assemblePdf(objects);
}

// PDFs are read by the helper program the build made.
const PdfTextReader pdfReader{.helper = PENWISE_PDF_TEXT_HELPER};

// GoogleTest builds a new fixture for each test, so files and clock state do not carry over from
// one test to the next.
class Importer : public ::testing::Test {
protected:
    // Declared before the importer because members are initialised in order and the importer is
    // given this pointer. Tests keep access to it to check the import time and to run background
    // work.
    std::shared_ptr<ManualExecutor> clock = std::make_shared<ManualExecutor>();
    DocumentContextImporter importer{DocumentImportLimits::standard(), clock, pdfReader};
    TempDir dir;

    // Goes through a real file, so the name's extension picks the format and the name itself ends
    // up in the attachment.
    DocumentContextImporter::Result importBytes(const std::string& name, const std::string& bytes) {
        return importer.importFile(write(dir.path() / name, bytes));
    }
};

std::vector<ReferenceSegment> segments(std::initializer_list<std::pair<std::string, std::optional<std::string>>> list) {
    std::vector<ReferenceSegment> out;
    for (const auto& [text, section] : list) out.push_back({text, section});
    return out;
}

}  // namespace

TEST_F(Importer, DocumentsWrittenByOfficeSoftware) {
    struct Case {
        const char* file;
        std::vector<ReferenceSegment> expected;
    };
    // Sections depend on the format: none for word-processor files, the sheet and row for
    // spreadsheets, the page for PDFs. Row 1 of a sheet is its header, so data starts at row 2,
    // and an empty cell is left out, as in the Coffee row, which has no Note.
    const Case cases[] = {
        {"python-docx.docx", segments({{"Price list", std::nullopt},
                                       {"Delivery within 3 days", std::nullopt},
                                       {"First line second line", std::nullopt},
                                       {"Доставка по Алматы бесплатно.", std::nullopt}})},
        {"pandoc.docx", segments({{"Opening hours", std::nullopt},
                                  {"Monday to Friday, 9 to 18.", std::nullopt},
                                  {"Saturday: 10 to 15", std::nullopt},
                                  {"Sunday: closed", std::nullopt}})},
        // The box is read once, and the paragraph around it keeps all of its text.
        {"libreoffice-textbox.docx", segments({{"Inside the box", std::nullopt},
                                               {"Before the box after the box.", std::nullopt},
                                               {"Last paragraph.", std::nullopt}})},
        // openpyxl names its worksheets by absolute part names.
        {"openpyxl.xlsx", segments({{"Product: Tea; Price: 4.5; Note: green", "Prices, row 2"},
                                    {"Product: Coffee; Price: 6", "Prices, row 3"},
                                    {"Product: Total; Note: Итого", "Prices, row 4"},
                                    {"Name: Aigerim; Role: Manager", "Staff, row 2"}})},
        {"libreoffice.xlsx", segments({{"City: Almaty; Population: 2000000", "cities, row 2"},
                                       {"City: Astana; Population: 1300000", "cities, row 3"}})},
        {"libreoffice.pdf",
         segments({{"Refunds are possible within 14 days.", "Page 1"}, {"Second page text.", "Page 2"}})},
    };
    for (const Case& c : cases) {
        auto attachment = importer.importFile(data / c.file);
        ASSERT_TRUE(attachment.has_value()) << c.file;
        EXPECT_EQ(attachment->segments, c.expected) << c.file;
        EXPECT_EQ(attachment->name, c.file);
        // `extension()` keeps its dot, as in ".docx", so the first character is dropped before
        // comparing.
        EXPECT_EQ(attachment->format, std::filesystem::path(c.file).extension().string().substr(1));
        EXPECT_EQ(attachment->importedAt, clock->now());
    }
}

TEST_F(Importer, TextAndCsv) {
    // The extension matches whatever its case, but the name keeps its own. The leading mark goes,
    // the run of spaces becomes one, and the blank line yields no segment.
    auto txt = importBytes("Notes.TXT", "\xEF\xBB\xBFHello   world\r\n\r\nSecond line\n");
    ASSERT_TRUE(txt.has_value());
    EXPECT_EQ(txt->format, "txt");
    EXPECT_EQ(txt->name, "Notes.TXT");
    EXPECT_EQ(txt->segments, segments({{"Hello world", std::nullopt}, {"Second line", std::nullopt}}));

    // The semicolon in the header is taken as the delimiter, so "4,5" stays one cell. The blank
    // line is dropped before rows are numbered, which makes Tea row 2 although it stands on the
    // third line.
    auto csv = importBytes("prices.csv", "Item;Price\n\nTea;4,5\n");
    ASSERT_TRUE(csv.has_value());
    EXPECT_EQ(csv->segments, segments({{"Item: Tea; Price: 4,5", "CSV, row 2"}}));

    // Input that parses but leaves nothing to quote is an error of its own, not an empty
    // attachment. A CSV with just a header counts as such, and so does the ideographic space
    // U+3000 among other white space.
    const std::pair<std::string, std::string> empty[] = {
        {"empty.txt", ""}, {"blank.txt", " \n\t\u3000\n"}, {"header.csv", "a,b,c\n"}};
    for (const auto& [name, bytes] : empty)
        EXPECT_EQ(importBytes(name, bytes).error(), ImportError{noReadableText}) << name;
    EXPECT_EQ(importBytes("cp1251.txt", "\xCF\xF0\xE8\xE2\xE5\xF2").error(), ImportError{unreadable});
}

TEST_F(Importer, FileChecks) {
    // Neither of these two files exists, so the error shows that the extension is checked before
    // the disk is touched. A missing file with a supported extension reports the system's error
    // instead.
    EXPECT_EQ(importer.importFile(dir.path() / "data.json").error(), ImportError{unsupportedFormat});
    EXPECT_EQ(importer.importFile(dir.path() / "noextension").error(), ImportError{unsupportedFormat});
    EXPECT_EQ(importer.importFile(dir.path() / "missing.txt").error(),
              ImportError{std::make_error_code(std::errc::no_such_file_or_directory)});

    // The target itself is readable text; it is the link that is refused.
    const auto target = write(dir.path() / "target.txt", "readable");
    std::filesystem::create_symlink(target, dir.path() / "link.txt");
    EXPECT_EQ(importer.importFile(dir.path() / "link.txt").error(), ImportError{unreadable});
    std::filesystem::create_directory(dir.path() / "folder.txt");
    EXPECT_EQ(importer.importFile(dir.path() / "folder.txt").error(), ImportError{unreadable});
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so the import has to refuse it without waiting.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
    EXPECT_EQ(importer.importFile(dir.path() / "pipe.txt").error(), ImportError{unreadable});

    // The name has 205 characters and is cut to 200, which takes the extension with it. The import
    // still succeeds, so the format comes from the full name.
    const std::string longName = std::string(201, 'n') + ".txt";
    EXPECT_EQ(importBytes(longName, "x")->name, std::string(200, 'n'));

    // A Windows-1251 name ("Прайс.txt"): each byte that is not UTF-8 becomes U+FFFD.
    auto cp1251 = importBytes("\xCF\xF0\xE0\xE9\xF1.txt", "x");
    ASSERT_TRUE(cp1251.has_value());
    EXPECT_EQ(cp1251->name, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.txt");
    // 0xC3 announces a two-byte sequence, but the dot cannot continue it. Just the lead byte is
    // replaced and the dot survives.
    EXPECT_EQ(importBytes("caf\xC3.txt", "x")->name, "caf\uFFFD.txt");
}

TEST_F(Importer, FileSizeLimit) {
    DocumentImportLimits limits = DocumentImportLimits::standard();
    limits.maximumFileBytes = 100;
    DocumentContextImporter small(limits, clock, pdfReader);
    // The limit is inclusive: 100 bytes pass and 101 fail. `makeAttachment` applies it too, with
    // no file involved.
    EXPECT_TRUE(small.importFile(write(dir.path() / "exact.txt", std::string(100, 'a'))).has_value());
    EXPECT_EQ(small.importFile(write(dir.path() / "over.txt", std::string(101, 'a'))).error(), ImportError{tooLarge});
    EXPECT_EQ(small.makeAttachment(std::string(101, 'a'), "x.txt", "txt").error(), ImportError{tooLarge});
}

TEST_F(Importer, PdfChecks) {
    EXPECT_EQ(importBytes("fake.pdf", "hello").error(), ImportError{unreadable});
    EXPECT_EQ(importBytes("broken.pdf", "%PDF-1.4\ngarbage").error(), ImportError{unreadable});
    // Pages without text open correctly, so the error differs from that of a damaged file. A
    // thousand pages are still read; one more is refused as unreadable, not as too large.
    EXPECT_EQ(importBytes("scan.pdf", emptyPdf(2)).error(), ImportError{noReadableText});
    EXPECT_EQ(importBytes("thousand.pdf", emptyPdf(1000)).error(), ImportError{noReadableText});
    EXPECT_EQ(importBytes("more.pdf", emptyPdf(1001)).error(), ImportError{unreadable});

    DocumentImportLimits limits = DocumentImportLimits::standard();
    // A limit of 40 lies between the two totals, so the first page alone would fit and the failure
    // shows that pages are summed.
    limits.maximumTextCharacters = 40;  // the first page has 36 scalars, both pages 53
    DocumentContextImporter small(limits, clock, pdfReader);
    EXPECT_EQ(small.importFile(data / "libreoffice.pdf").error(), ImportError{tooLarge});
}

TEST_F(Importer, ArchiveAttacks) {
    penwise::testing::ZipBuilder bomb;
    // The entry holds 1 MiB of spaces but its expanded size is set to 2147483647, far beyond the
    // 67108864 bytes at which the limits are capped.
    bomb.add("word/document.xml", std::string(1 << 20, ' ')).expanded = 0x7FFFFFFF;
    EXPECT_EQ(importBytes("bomb.docx", bomb.build()).error(), ImportError{tooLarge});

    penwise::testing::ZipBuilder macro;
    // The document part alone is ordinary; the macro part beside it makes the whole archive
    // refused instead of being skipped.
    macro.add("word/document.xml", "<d/>");
    macro.add("word/vbaProject.bin", "macro");
    EXPECT_EQ(importBytes("macro.docx", macro.build()).error(), ImportError{unsafeArchive});
    EXPECT_EQ(importBytes("plain.xlsx", "not a zip").error(), ImportError{malformed});
}

TEST_F(Importer, TotalTextLimit) {
    DocumentImportLimits limits = DocumentImportLimits::standard();
    limits.maximumTextCharacters = 30;
    DocumentContextImporter small(limits, clock, pdfReader);
    // 28 scalars of table text in all is within the limit; one more row crosses it.
    EXPECT_TRUE(small.makeAttachment("h\nabcdefghijklmnopqrstuvwxy\n", "t.csv", "csv").has_value());
    // The first row becomes "h: " plus 25 letters, 28 scalars, and "h: z" adds 4 for a total of
    // 32. The raw CSV is exactly 30 characters, so it is the labelled text that crosses the limit.
    EXPECT_EQ(small.makeAttachment("h\nabcdefghijklmnopqrstuvwxy\nz\n", "t.csv", "csv").error(), ImportError{tooLarge});
}

TEST_F(Importer, Cancellation) {
    std::stop_source source;
    // The stop is requested before the import starts, and the file is readable, so cancellation
    // alone explains the error.
    source.request_stop();
    const auto file = write(dir.path() / "a.txt", "text");
    EXPECT_EQ(importer.importFile(file, source.get_token()).error(), ImportError{ImportCancelled{}});

    // The callback writes here by reference, so this is declared before the task and outlives it.
    // An empty optional means that no result has arrived yet, which is what the loop below waits
    // on.
    std::optional<DocumentContextImporter::Result> result;
    BackgroundTask task =
        importer.parse(file, *clock, [&](DocumentContextImporter::Result r) { result = std::move(r); });
    ASSERT_TRUE(clock->runUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->segments, segments({{"text", std::nullopt}}));
}
