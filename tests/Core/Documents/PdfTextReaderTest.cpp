// PDFs are read in a child process under limits; these tests run the real helper program on
// real documents, and scripts in its place where a misbehaving child is the case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "AppDriver/TempDir.h"
#include "Core/Documents/DocumentContextImporter.h"
#include "Core/Documents/PdfTextReader.h"
#include "Fixtures/MinimalPdf.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace penwise::testing;
using enum DocumentImportError;

namespace {

const std::filesystem::path helper = PENWISE_PDF_TEXT_HELPER;

std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A script that stands in for the helper.
std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

// No child of this process is left, running or unreaped.
bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// The CPU seconds used by the children of this process that have been reaped.
double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// `pages` pages that all draw one content stream of `operations` text operations.
std::string pagesSharingOneStream(int pages, int operations) {
    std::string content = "BT /F1 12 Tf";
    for (int i = 0; i < operations; ++i)  // each word placed on the page
        content += " 1 0 0 1 " + std::to_string(50 + i * 37 % 500) + " " + std::to_string(40 + i * 53 % 700) +
                   " Tm (abcdefgh) Tj";
    content += " ET";
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    for (int i = 0; i < pages; ++i)
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
            ">> /Contents 4 0 R >>");
    return assemblePdf(objects);
}

// `pages` pages, each with a content stream of its own holding `lines` lines of text.
std::string pagesOfText(int pages, int lines) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        std::string content = "BT /F1 10 Tf 50 780 Td 12 TL";
        for (int line = 0; line < lines; ++line)
            content += " (Page " + std::to_string(i + 1) + ", line " + std::to_string(line + 1) + ": plain words.) '";
        content += " ET";
        const auto contents = objects.size() + 1;
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
            ">> /Contents " +
            std::to_string(contents) + " 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return assemblePdf(objects);
}

// One page of `lines` lines of eight words each, spread over a page of the largest size: its
// text layout takes the library hundreds of MiB.
std::string wordsOnOnePage(int lines) {
    std::string content = "BT /F1 8 Tf";
    for (int i = 0; i < lines; ++i)
        content += " 1 0 0 1 " + std::to_string(i / 1400 * 400) + " " + std::to_string(14390 - 10 * (i % 1400)) +
                   " Tm (abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh abcdefgh) Tj";
    content += " ET";
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

// A valid document of about `bytes` bytes, nearly all of them one stream that no page draws.
std::string largeDocument(std::size_t bytes) {
    const std::string stream(bytes, 'x');
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    });
}

// The child of this process that runs `program`; -1 when there is none.
pid_t childRunning(const std::filesystem::path& program) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent) || parent != ::getpid()) continue;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

// The names in the environment of process `pid`, read while it runs `program`; none when it
// ended (an ended process shows an empty environment), runs something else or cannot be read.
std::optional<std::vector<std::string>> environmentNames(pid_t pid, const std::filesystem::path& program) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    const int fd = ::open((folder / "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string environment;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) environment.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    std::ifstream in(folder / "stat");
    std::string line;
    std::error_code error;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    if (!(fields >> state) || state == 'Z' || std::filesystem::read_symlink(folder / "exe", error) != program)
        return std::nullopt;
    std::vector<std::string> names;
    std::istringstream entries(environment);
    for (std::string entry; std::getline(entries, entry, '\0');) names.push_back(entry.substr(0, entry.find('=')));
    return names;
}

class PdfTextReaderTest : public ::testing::Test {
protected:
    TempDir dir;
    PdfTextReader reader{.helper = helper};
};

}  // namespace

TEST_F(PdfTextReaderTest, ReadsThePagesOfARealDocument) {
    std::ifstream in(std::filesystem::path(PENWISE_TEST_DATA) / "libreoffice.pdf", std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), {});
    auto pages = reader.pageTexts(pdf, 1 << 20, 1000);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_NE((*pages)[1].find("Second page text."), std::string::npos);
    EXPECT_TRUE(noChildLeft());
}

// A file of a few bytes whose one object number makes the PDF library ask for gigabytes (and,
// unbounded, keep it busy for a minute): the child's memory limit stops it, and none of that
// memory is ever the importer's.
TEST_F(PdfTextReaderTest, ATinyFileThatAsksForGigabytesIsRefused) {
    DocumentContextImporter importer(DocumentImportLimits::standard(), std::make_shared<ManualExecutor>(), reader);
    const long before = peakResidentKiB();
    for (const std::string pdf : {"%PDF-\n33333338 0 obj\n", "%PDF-\n33333338 0 obj<<>>", "%PDF-33333338 0 obj<<>>"}) {
        const auto result = importer.importFile(write(dir.path() / "tiny.pdf", pdf));
        ASSERT_FALSE(result) << pdf;
        EXPECT_TRUE(result.error() == ImportError{unreadable} || result.error() == ImportError{tooLarge}) << pdf;
    }
    EXPECT_LT(peakResidentKiB() - before, 256 * 1024);
    EXPECT_TRUE(noChildLeft());
}

// Pages that share one heavy content stream: the child's CPU limit ends the reading.
TEST_F(PdfTextReaderTest, TheCpuLimitEndsARunaway) {
    reader.cpuSeconds = 1;
    const std::string pdf = pagesSharingOneStream(1000, 10000);
    EXPECT_EQ(reader.pageTexts(pdf, std::size_t{1} << 40, 1000).error(), ImportError{tooLarge});
    EXPECT_TRUE(noChildLeft());
}

// A small file whose thousand pages all draw one heavy content stream gets the CPU time its
// size can honestly need, not the most any document gets: it ends as too large within a few
// seconds of the child's CPU.
TEST_F(PdfTextReaderTest, ASmallFileOfHeavyPagesGetsTheTimeItsSizeNeeds) {
    const std::string pdf = pagesSharingOneStream(1000, 2000);
    ASSERT_LT(pdf.size(), std::size_t{256} << 10);
    const double before = childrenCpuSeconds();
    EXPECT_EQ(reader.pageTexts(pdf, std::size_t{1} << 40, 1000).error(), ImportError{tooLarge});
    EXPECT_LT(childrenCpuSeconds() - before, 8.0);
    EXPECT_TRUE(noChildLeft());
}

// A document of a thousand pages of its own still has the time to be read whole.
TEST_F(PdfTextReaderTest, ALongHonestDocumentIsReadWhole) {
    const std::string pdf = pagesOfText(1000, 40);
    auto pages = reader.pageTexts(pdf, std::size_t{1} << 30, 1000);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1000u);
    EXPECT_NE(pages->back().find("Page 1000, line 40: plain words."), std::string::npos);
    EXPECT_TRUE(noChildLeft());
}

TEST(PdfTextReaderBudget, GrowsWithTheSizeUpToTheMost) {
    struct Case {
        std::size_t bytes;
        int most, expected;
    };
    constexpr std::size_t MiB = std::size_t{1} << 20;
    for (const auto& c : std::vector<Case>{{0, 20, 2},
                                           {1, 20, 3},
                                           {160 << 10, 20, 3},
                                           {MiB / 4, 20, 3},
                                           {MiB / 4 + 1, 20, 4},
                                           {MiB, 20, 6},
                                           {MiB + 1, 20, 7},
                                           {4 * MiB, 20, 18},
                                           {4 * MiB + MiB / 2, 20, 20},
                                           {5 * MiB, 20, 20},
                                           {std::size_t{128} * MiB, 20, 20},
                                           {SIZE_MAX, 20, 20},
                                           {160 << 10, 1, 1},
                                           {160 << 10, 0, 1}})
        EXPECT_EQ(PdfTextReader::cpuBudget(c.bytes, c.most), c.expected) << c.bytes << " " << c.most;
}

// Only running out of the child's memory limit is too large. A broken file whose one object
// number makes the library ask for more memory than any limit holds is broken, not large; a
// document whose honest reading needs more memory than the child may take is too large. The
// child tells them apart by its exit status.
TEST_F(PdfTextReaderTest, OnlyRunningOutOfTheMemoryLimitIsTooLarge) {
    struct Case {
        const char* name;
        std::string pdf;
        std::int64_t memoryBytes;
        std::optional<ImportError> expected;  // none: the pages are read
    };
    constexpr std::int64_t MiB = 1 << 20;
    const std::vector<Case> cases = {
        {"21 bytes asking for gigabytes", "%PDF-\n33333338 0 obj\n", PdfTextReader::defaultMemoryBytes, unreadable},
        {"23 bytes asking for gigabytes", "%PDF-\n33333338 0 obj<<>", PdfTextReader::defaultMemoryBytes, unreadable},
        {"24 bytes asking for gigabytes", "%PDF-\n33333338 0 obj<<>>", PdfTextReader::defaultMemoryBytes, unreadable},
        {"the same under a small limit", "%PDF-\n33333338 0 obj<<>", 64 * MiB, unreadable},
        {"a page of 160,000 words", wordsOnOnePage(20000), 128 * MiB, tooLarge},
        {"a document larger than the limit", largeDocument(48 * MiB), 40 * MiB, tooLarge},
        {"a large document within the limit", largeDocument(8 * MiB), 64 * MiB, std::nullopt},
    };
    for (const auto& c : cases) {
        reader.memoryBytes = c.memoryBytes;
        const auto pages = reader.pageTexts(c.pdf, std::size_t{1} << 30, 1000);
        if (!c.expected) {
            EXPECT_TRUE(pages) << c.name;
            continue;
        }
        ASSERT_FALSE(pages) << c.name;
        EXPECT_EQ(pages.error(), *c.expected) << c.name;
    }
    for (const auto& [status, expected] : std::vector<std::pair<int, ImportError>>{{3, tooLarge}, {4, unreadable}}) {
        reader.helper = script(dir.path() / "fake", "exit " + std::to_string(status));
        EXPECT_EQ(reader.pageTexts("%PDF-", 1 << 20, 1000).error(), expected) << "exit " << status;
    }
    EXPECT_TRUE(noChildLeft());
}

// A fuzzed file after which the PDF library, out of memory, frees a block twice: the child
// that reads it is confined and dies of it, and the import finds the file unreadable.
TEST_F(PdfTextReaderTest, AFileThatCorruptsTheLibrarysHeapIsUnreadable) {
    DocumentContextImporter importer(DocumentImportLimits::standard(), std::make_shared<ManualExecutor>(), reader);
    const auto result =
        importer.importFile(std::filesystem::path(PENWISE_TEST_DATA) / "poppler-double-free-after-oom.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ImportError{unreadable});
    EXPECT_TRUE(noChildLeft());
}

TEST_F(PdfTextReaderTest, TheWallClockLimitEndsAChildThatHangs) {
    reader.helper = script(dir.path() / "hang", "exec tail -f /dev/null");
    reader.wallTime = std::chrono::milliseconds(100);
    EXPECT_EQ(reader.pageTexts("%PDF-", 1 << 20, 1000).error(), ImportError{tooLarge});
    EXPECT_TRUE(noChildLeft());
}

// Cancelling returns at once, with the child killed and reaped.
TEST_F(PdfTextReaderTest, CancellingKillsTheChild) {
    const auto started = dir.path() / "started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    reader.helper = script(dir.path() / "hang", "echo > '" + started.string() + "'\nexec tail -f /dev/null");
    reader.wallTime = std::chrono::hours(1);

    std::stop_source stop;
    std::optional<std::expected<std::vector<std::string>, ImportError>> result;
    std::thread importing([&] { result = reader.pageTexts("%PDF-", 1 << 20, 1000, stop.get_token()); });
    std::ifstream(started).get();  // returns once the child is running
    stop.request_stop();
    importing.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), ImportError{ImportCancelled{}});
    EXPECT_TRUE(noChildLeft());
}

// Whatever the child writes is checked: lengths against the limits, records against their order.
TEST_F(PdfTextReaderTest, TheChildsRecordsAreChecked) {
    struct Case {
        const char* name;
        const char* output;  // printf format
        std::expected<std::vector<std::string>, ImportError> expected;
    };
    using Pages = std::vector<std::string>;
    const std::vector<Case> cases = {
        {"two pages", R"(N\004\000\000\000\002\000\000\000P\001\000\000\000aP\002\000\000\000bcD\000\000\000\000)",
         Pages{"a", "bc"}},
        {"no pages", R"(N\004\000\000\000\000\000\000\000D\000\000\000\000)", Pages{}},
        {"a page past the text limit", R"(N\004\000\000\000\001\000\000\000P\041\000\000\000)",
         std::unexpected(tooLarge)},
        {"pages past the text limit together",
         R"(N\004\000\000\000\002\000\000\000P\020\000\000\000aaaaaaaaaaaaaaaaP\021\000\000\000)",
         std::unexpected(tooLarge)},
        {"more pages than the limit", R"(N\004\000\000\000\351\003\000\000)", std::unexpected(unreadable)},
        {"a count of the wrong size", R"(N\002\000\000\000\001\000D\000\000\000\000)", std::unexpected(unreadable)},
        {"a page before the count", R"(P\001\000\000\000a)", std::unexpected(unreadable)},
        {"more pages than counted", R"(N\004\000\000\000\001\000\000\000P\000\000\000\000P\000\000\000\000)",
         std::unexpected(unreadable)},
        {"fewer pages than counted", R"(N\004\000\000\000\002\000\000\000P\000\000\000\000D\000\000\000\000)",
         std::unexpected(unreadable)},
        {"no end", R"(N\004\000\000\000\001\000\000\000P\001\000\000\000a)", std::unexpected(unreadable)},
        {"cut short", R"(N\004\000\000\000\001\000\000\000P\005\000\000\000a)", std::unexpected(unreadable)},
        {"after the end", R"(N\004\000\000\000\000\000\000\000D\000\000\000\000X)", std::unexpected(unreadable)},
        {"the library could not open it", R"(U\000\000\000\000)", std::unexpected(unreadable)},
        {"not ours", "hello", std::unexpected(unreadable)},
    };
    for (const auto& c : cases) {
        reader.helper = script(dir.path() / "fake", std::string("printf '") + c.output + "'");
        EXPECT_EQ(reader.pageTexts("%PDF-", 32, 1000), c.expected) << c.name;
    }
    reader.helper =
        script(dir.path() / "fake", R"(printf 'N\004\000\000\000\000\000\000\000D\000\000\000\000'; exit 1)");
    EXPECT_EQ(reader.pageTexts("%PDF-", 32, 1000).error(), ImportError{unreadable}) << "a failed exit";
    reader.helper = script(dir.path() / "fake", "kill -SEGV $$");
    EXPECT_EQ(reader.pageTexts("%PDF-", 32, 1000).error(), ImportError{unreadable}) << "a crash";
    EXPECT_TRUE(noChildLeft());
}

// The helper starts with none of the importer's environment: whatever that holds (tokens, paths,
// settings) is no concern of a parser of untrusted files.
TEST_F(PdfTextReaderTest, TheHelperGetsNoneOfTheImportersEnvironment) {
    constexpr const char* secret = "PENWISE_TEST_ACCESS_TOKEN";
    ASSERT_EQ(::setenv(secret, "stands-for-a-secret", 1), 0);
    const std::string pdf = pagesSharingOneStream(1000, 10000);  // busy until it is cancelled
    const auto program = std::filesystem::canonical(helper);

    // Its environment is read while it runs; should it end before it is seen, it is started again.
    std::optional<std::vector<std::string>> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!names && std::chrono::steady_clock::now() < deadline) {
        std::stop_source stop;
        std::atomic<bool> ended = false;
        std::thread importing([&] {
            (void)reader.pageTexts(pdf, std::size_t{1} << 40, 1000, stop.get_token());
            ended = true;
        });
        while (!names && !ended && std::chrono::steady_clock::now() < deadline) {
            if (const pid_t pid = childRunning(program); pid > 0) names = environmentNames(pid, program);
            if (!names) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.request_stop();
        importing.join();
    }
    ::unsetenv(secret);
    ASSERT_TRUE(names) << "no running helper seen within a minute";
    EXPECT_EQ(*names, std::vector<std::string>{});  // names only: values stay out of the output
    EXPECT_TRUE(noChildLeft());
}

TEST_F(PdfTextReaderTest, AMissingHelperIsTheSystemsError) {
    reader.helper = dir.path() / "missing";
    EXPECT_EQ(reader.pageTexts("%PDF-", 32, 1000).error(),
              ImportError{std::error_code(ENOENT, std::generic_category())});
}
