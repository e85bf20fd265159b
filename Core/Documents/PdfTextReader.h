#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Documents/DocumentImportLimits.h"

namespace penwise {

// Reads the text of a PDF's pages in a child process, the helper program penwise-pdf-text, so
// that a file which sends the PDF library astray (a tiny file that asks for gigabytes, pages
// that take minutes) is bounded and can be stopped: the child runs under an address-space and
// a CPU-time limit, is killed at a wall-clock limit, and is killed at once when the import is
// cancelled. Whatever it writes is checked against the import's limits before it is kept.
struct PdfTextReader {
    // The bounds of one child.
    static constexpr std::int64_t defaultMemoryBytes = std::int64_t{1} << 30;
    static constexpr int defaultCpuSeconds = 20;
    static constexpr std::chrono::seconds defaultWallTime{40};
    static constexpr const char* helperName = "penwise-pdf-text";

    // The helper beside the running program (resolved through /proc/self/exe); empty when that
    // cannot be resolved.
    static std::filesystem::path besideExecutable();

    std::filesystem::path helper = besideExecutable();
    std::int64_t memoryBytes = defaultMemoryBytes;
    int cpuSeconds = defaultCpuSeconds;
    std::chrono::milliseconds wallTime = defaultWallTime;

    // The UTF-8 text of every page in order, as the library gives it (not yet checked for valid
    // UTF-8). Fails with `unreadable` when the library cannot open the document, it is locked or
    // encrypted, it has more than `maximumPages` pages, or the child fails or breaks its
    // records; with `tooLarge` when the text passes `maximumTextBytes` or the child passes its
    // CPU or wall-clock limit; with ImportCancelled as soon as `stop` is requested; with the
    // system's error when the child cannot be started. The child is always gone on return.
    std::expected<std::vector<std::string>, ImportError> pageTexts(std::string_view data, std::size_t maximumTextBytes,
                                                                   std::size_t maximumPages,
                                                                   std::stop_token stop = {}) const;
};

}  // namespace penwise
