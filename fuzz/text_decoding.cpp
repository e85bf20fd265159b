// Decodes the input as a text file and cuts it into passages, in two steps (decodePlainText,
// then chunkText) and in the one pass the import takes (textFilePassages), and aborts when the
// two differ, in passages or in the failure. Small limits as well, so that their order is seen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Documents/DocumentPassages.h"
#include "Core/Documents/DocumentText.h"

namespace {

void compare(const std::string& bytes, const penwise::DocumentImportLimits& limits) {
    std::expected<std::vector<penwise::ReferenceSegment>, penwise::DocumentImportError> twoSteps;
    if (auto text = penwise::decodePlainText(bytes))
        twoSteps = penwise::chunkText(*text, std::nullopt, limits);
    else
        twoSteps = std::unexpected(text.error());
    if (penwise::textFilePassages(bytes, limits) != twoSteps) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    compare(bytes, penwise::DocumentImportLimits(1 << 20, 1 << 22, 64, 100'000, 1000));
    compare(bytes, penwise::DocumentImportLimits(1 << 20, 1 << 22, 64, 40, 3));
    return 0;
}
