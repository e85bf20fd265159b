// penwise-pdf-text MEMORY_BYTES CPU_SECONDS
//
// Reads one PDF from standard input and writes the text of its pages to standard output in the
// records of Documents/PdfTextProtocol.h. It runs in a process of its own, under the memory and
// CPU limits it is given, so that a file that sends the PDF library astray costs this process
// and nothing else: the importer kills it when the import is cancelled or takes too long.
//
// Before it reads the document it is confined (Helpers/Confinement.h): it opens no file, no
// socket and no process after that, so a document that takes the PDF library over can do no
// more than write records the importer checks. What the library loads once from disk (its
// encoding tables, the C library's converters) is loaded first, by reading a small document of
// its own; files it would open later (CMaps of East Asian fonts) are refused and it goes on
// without them. When the filter cannot be installed it reads nothing.
//
// It exits with `outOfMemoryExit` when the document needs more memory than the limit allows,
// and with `unreadableExit` when the library gives up on an allocation that no limit could
// hold (a size the file made up).
#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "Core/Documents/PdfTextProtocol.h"
#include "Helpers/Confinement.h"

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* pointer, std::size_t size) noexcept;
}

namespace {

namespace protocol = penwise::pdftext;

// The largest document the importer ever hands over, with room to spare.
constexpr std::size_t maximumInputBytes = 128u << 20;

int output = -1;

bool writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(output, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send(char kind, std::string_view payload = {}) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    char header[protocol::headerBytes];
    protocol::putHeader(header, kind, static_cast<std::uint32_t>(payload.size()));
    return writeAll(header, sizeof header) && writeAll(payload.data(), payload.size());
}

template <class T>
bool parse(const char* text, T& value) {
    const std::string_view s(text);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size() && value > 0;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit bounds{soft, hard};
    return ::setrlimit(resource, &bounds) == 0;
}

// Set when an allocation failed that the document could have had within the limit, had it not
// used the rest already: the document needs more memory than the limit allows. The PDF library
// often survives a failed allocation and then merely finds the document broken, so the
// allocator itself is watched (malloc, calloc and realloc below stand in for the C library's).
// A request larger than all the limit leaves to the document is a size the file made up, not
// a need: it fails, and the library decides what the document is.
volatile sig_atomic_t budgetSpent = 0;
std::size_t headroom = std::numeric_limits<std::size_t>::max();  // set before the document is read

void noteFailure(std::size_t size) {
    if (size <= headroom) budgetSpent = 1;
}

// The address space the process holds, from /proc; 0 when it cannot be read.
std::size_t addressSpaceInUse() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::size_t pages = 0;
    if (n <= 0 || std::from_chars(text, text + n, pages).ec != std::errc{}) return 0;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A failed allocation ends the process at once where it could not go on (`new` failing, the
// library's allocator aborting): with `outOfMemoryExit` when the budget was spent, else as a
// document the library cannot read. Where the library goes on, it ends as soon as the library
// gives up.
[[noreturn]] void outOfMemory() { ::_exit(protocol::outOfMemoryExit); }

[[noreturn]] void newFailed() {
    if (budgetSpent) outOfMemory();
    ::_exit(protocol::unreadableExit);
}

void onAbort(int) {
    if (budgetSpent) outOfMemory();
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

bool reportOutOfMemory() {
    std::set_new_handler(newFailed);
    struct sigaction action {};
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGABRT, &action, nullptr) == 0;
}

// A one-page document with a line of text, read before the process is confined: the library
// then loads what it reads from disk once (its encoding tables, the C library's UTF-16
// converter) while it still may, and keeps it for the document that follows.
std::string warmUpDocument() {
    const std::string content = "BT /F1 12 Tf 72 712 Td (Ready) Tj ET";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n", offsets;
    int number = 0;
    for (const std::string& object : objects) {
        const std::string offset = std::to_string(pdf.size());
        offsets += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
        pdf += std::to_string(++number) + " 0 obj\n" + object + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(number + 1) + "\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size " +
           std::to_string(number + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The library's text of a page, as UTF-8.
std::string pageText(const poppler::page& page) {
    const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    if (!p && size != 0) noteFailure(size);
    return p;
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    if (!p && count != 0 && size != 0) {
        std::size_t total = 0;
        noteFailure(__builtin_mul_overflow(count, size, &total) ? std::numeric_limits<std::size_t>::max() : total);
    }
    return p;
}
void* realloc(void* pointer, std::size_t size) noexcept {
    void* p = __libc_realloc(pointer, size);
    if (!p && size != 0) noteFailure(size);
    return p;
}
}

int main(int argc, char** argv) {
    std::uint64_t memoryBytes = 0;
    std::uint32_t cpuSeconds = 0;
    if (argc != protocol::argumentCount || !parse(argv[1], memoryBytes) || !parse(argv[2], cpuSeconds)) return 2;
    // No core file of a runaway; SIGXCPU at the CPU limit and SIGKILL a second later.
    if (!limit(RLIMIT_CORE, 0, 0) || !limit(RLIMIT_AS, memoryBytes, memoryBytes) ||
        !limit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1))
        return 2;
    // Never outlive the importer.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() == 1) return 2;
    if (!reportOutOfMemory()) return 2;

    // The records get a descriptor of their own; whatever the library might print goes nowhere.
    output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 2;
    ::close(null);

    // The library's tables are loaded while files may still be opened; this document holds them.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    const std::string warmUp = warmUpDocument();
    const std::unique_ptr<poppler::document> loaded(
        poppler::document::load_from_raw_data(warmUp.data(), static_cast<int>(warmUp.size())));
    if (!loaded || loaded->pages() != 1) return 2;
    if (std::unique_ptr<poppler::page> page(loaded->create_page(0)); !page || pageText(*page).empty()) return 2;

    const std::size_t inUse = addressSpaceInUse();
    headroom = inUse < memoryBytes ? static_cast<std::size_t>(memoryBytes - inUse) : 0;
    if (!penwise::confinement::confine()) return 2;

    // The document's size is known when the input is a file (as the importer gives it): it is
    // held in one allocation, and one that cannot fit in the limit at all is too large at once.
    std::string data;
    if (const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR), end = ::lseek(STDIN_FILENO, 0, SEEK_END);
        at >= 0 && end >= at && ::lseek(STDIN_FILENO, at, SEEK_SET) == at) {
        const auto size = static_cast<std::uint64_t>(end - at);
        if (size > maximumInputBytes) return send(protocol::unreadable) ? 0 : 2;
        if (size > headroom) outOfMemory();
        data.reserve(static_cast<std::size_t>(size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 2;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > maximumInputBytes) return send(protocol::unreadable) ? 0 : 2;
        data.append(buffer, static_cast<std::size_t>(n));
    }

    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    if (budgetSpent) outOfMemory();
    if (!document || document->is_locked() || document->is_encrypted()) return send(protocol::unreadable) ? 0 : 2;

    const int pages = document->pages();
    if (pages < 0) return send(protocol::unreadable) ? 0 : 2;
    const auto n = static_cast<std::uint32_t>(pages);
    const char count[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                           static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    if (!send(protocol::pageCount, std::string_view(count, sizeof count))) return 2;

    for (int i = 0; i < pages; ++i) {
        std::string text;
        if (std::unique_ptr<poppler::page> page(document->create_page(i)); page) text = pageText(*page);
        if (budgetSpent) outOfMemory();  // the page's text may be incomplete
        if (!send(protocol::page, text)) return 2;
    }
    return send(protocol::done) ? 0 : 2;
}
