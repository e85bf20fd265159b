// The input as a whole DOCX file, and as the XML of a document part on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Documents/OfficeXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const penwise::DocumentImportLimits limits(1 << 20, 1 << 22, 64, 100'000, 1000);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)penwise::readWordText(bytes, limits);
    penwise::OfficeXMLReader reader(limits, penwise::OfficeXMLReader::Mode::word);
    (void)penwise::parseXML(bytes, reader);
    return 0;
}
