// Opens the input as a ZIP archive and reads every entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Documents/DocumentArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const penwise::DocumentImportLimits limits(1 << 20, 1 << 22, 64, 100'000, 1000);
    auto archive = penwise::DocumentArchive::open(std::string(reinterpret_cast<const char*>(data), size), limits);
    if (!archive) return 0;
    for (const auto& [key, entry] : archive->entries()) (void)archive->data(entry.name);
    return 0;
}
