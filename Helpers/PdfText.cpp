// penwise-pdf-text MEMORY_BYTES CPU_SECONDS
//
// Reads one PDF from standard input and writes the text of its pages to standard output in the
// records of Documents/PdfTextProtocol.h. It runs in a process of its own, under the memory and
// CPU limits it is given, so that a file that sends the PDF library astray costs this process
// and nothing else: the importer kills it when the import is cancelled or takes too long. It
// exits with `outOfMemoryExit` when an allocation fails under the memory limit.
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

// Set once any allocation failed: the document needs more memory than the limit allows. The PDF
// library often survives a failed allocation and then merely finds the document broken, so the
// allocator itself is watched (malloc, calloc and realloc below stand in for the C library's).
volatile sig_atomic_t allocationFailed = 0;

// A failed allocation ends the process with `outOfMemoryExit`, so that the importer can tell a
// document too large for the memory limit from one the library cannot read: at once where the
// process could not go on (`new` failing, the library's allocator aborting), else as soon as the
// library gives up.
[[noreturn]] void outOfMemory() { ::_exit(protocol::outOfMemoryExit); }

void onAbort(int) {
    if (allocationFailed) outOfMemory();
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

bool reportOutOfMemory() {
    std::set_new_handler(outOfMemory);
    struct sigaction action {};
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGABRT, &action, nullptr) == 0;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    if (!p && size != 0) allocationFailed = 1;
    return p;
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    if (!p && count != 0 && size != 0) allocationFailed = 1;
    return p;
}
void* realloc(void* pointer, std::size_t size) noexcept {
    void* p = __libc_realloc(pointer, size);
    if (!p && size != 0) allocationFailed = 1;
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

    std::string data;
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

    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
    if (allocationFailed) outOfMemory();
    if (!document || document->is_locked() || document->is_encrypted()) return send(protocol::unreadable) ? 0 : 2;

    const int pages = document->pages();
    if (pages < 0) return send(protocol::unreadable) ? 0 : 2;
    const auto n = static_cast<std::uint32_t>(pages);
    const char count[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                           static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    if (!send(protocol::pageCount, std::string_view(count, sizeof count))) return 2;

    for (int i = 0; i < pages; ++i) {
        std::string text;
        if (std::unique_ptr<poppler::page> page(document->create_page(i)); page) {
            const poppler::byte_array utf8 =
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            text.assign(utf8.begin(), utf8.end());
        }
        if (allocationFailed) outOfMemory();  // the page's text may be incomplete
        if (!send(protocol::page, text)) return 2;
    }
    return send(protocol::done) ? 0 : 2;
}
