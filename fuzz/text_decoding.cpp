// Decodes the input as a text file and cuts it into passages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Documents/DocumentPassages.h"
#include "Documents/DocumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const penwise::DocumentImportLimits limits(1 << 20, 1 << 22, 64, 100'000, 1000);
    auto text = penwise::decodePlainText(std::string(reinterpret_cast<const char*>(data), size));
    if (text) (void)penwise::chunkText(*text, std::nullopt, limits);
    return 0;
}
