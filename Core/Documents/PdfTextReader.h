#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Documents/DocumentImportLimits.h"

namespace penwise {

// Reads the text of a PDF's pages in a child process, the helper program penwise-pdf-text, so
// that a file which sends the PDF library astray (a tiny file that asks for gigabytes, pages
// that take minutes) is bounded and can be stopped: the child runs under an address-space and
// a CPU-time limit, is killed at a wall-clock limit, and is killed at once when the import is
// cancelled. Whatever it writes is checked against the import's limits before it is kept.
struct PdfTextReader {
    // The bounds of one child. Its CPU time grows with the document's size, as the honest work
    // of reading it does: `baseCpuSeconds` plus `cpuSecondsPerMiB` for each MiB (pro rata,
    // rounded up to whole seconds), at most `cpuSeconds`. So a small file whose pages all draw one heavy content stream ends within a
    // few seconds, while a large document still gets the full time. The wall-clock limit is
    // twice that CPU time plus `wallSlack` (for a busy machine), at most `wallTime`.
    static constexpr std::int64_t defaultMemoryBytes = std::int64_t{1} << 30;
    static constexpr int defaultCpuSeconds = 20;
    static constexpr int baseCpuSeconds = 2;
    static constexpr int cpuSecondsPerMiB = 4;
    static constexpr std::chrono::seconds defaultWallTime{40};
    static constexpr std::chrono::seconds wallSlack{10};
    static constexpr const char* helperName = "penwise-pdf-text";

    // The CPU seconds a document of `bytes` bytes gets; at least one, at most `most`.
    static int cpuBudget(std::size_t bytes, int most);

    // The helper beside the running program (resolved through /proc/self/exe); empty when that
    // cannot be resolved.
    static std::filesystem::path besideExecutable();

    std::filesystem::path helper = besideExecutable();
    std::int64_t memoryBytes = defaultMemoryBytes;
    int cpuSeconds = defaultCpuSeconds;                    // the most any document gets
    std::chrono::milliseconds wallTime = defaultWallTime;  // the most any document gets

    // The UTF-8 text of every page in order, as the library gives it (not yet checked for valid
    // UTF-8). Fails with `unreadable` when the library cannot open the document, it is locked or
    // encrypted, it has more than `maximumPages` pages, or the child fails or breaks its
    // records; with `tooLarge` when the text passes `maximumTextBytes`, the child passes its
    // CPU or wall-clock limit or runs out of memory under its limit; with ImportCancelled as soon as `stop` is requested; with the
    // system's error when the child cannot be started. The child is always gone on return.
    std::expected<std::vector<std::string>, ImportError> pageTexts(std::string_view data, std::size_t maximumTextBytes,
                                                                   std::size_t maximumPages,
                                                                   std::stop_token stop = {}) const;
};

}  // namespace penwise
