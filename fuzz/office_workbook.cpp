// The input as a whole XLSX file, and as the XML of each kind of workbook part on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Documents/OfficeXML.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Mode = penwise::OfficeXMLReader::Mode;
    const penwise::DocumentImportLimits limits(1 << 20, 1 << 22, 64, 100'000, 1000);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)penwise::readWorkbookSegments(bytes, limits);

    penwise::OfficeXMLReader strings(limits, Mode::strings);
    (void)penwise::parseXML(bytes, strings);
    for (Mode mode : {Mode::workbook, Mode::relationships, Mode::sheet}) {
        penwise::OfficeXMLReader reader(limits, mode, strings.strings);
        (void)penwise::parseXML(bytes, reader);
    }
    return 0;
}
