// Parses the input as CSV text and turns the rows into passages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Core/Documents/DocumentPassages.h"
#include "Core/Documents/DocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const penwise::DocumentImportLimits limits(1 << 20, 1 << 22, 64, 100'000, 1000);
    auto rows = penwise::parseCSV(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (rows) (void)penwise::tableSegments(*rows, "CSV", limits);
    return 0;
}
