/*
 * Creates a recording's file and hands it to an encoder that comes from a separately loaded
 * module. The module is obtained before the file is made, so a missing encoder leaves nothing on
 * disk.
 */
#include "Voice/CaptureWriter.h"

#include <unistd.h>

#include "Core/Foundation/Module.h"
#include "Voice/RecordingFolder.h"

namespace penwise {

namespace {

// The encoder's module, loaded once, at the first recording.
MakeCaptureWriter* loadEncoderModule() {
    // A failed load is remembered too: null stays null until the process ends.
    static MakeCaptureWriter* const make = reinterpret_cast<MakeCaptureWriter*>(
        loadModuleEntry(besideProgram(captureModuleName), captureModuleName, captureModuleEntry, Logger("voice")));
    return make;
}

}  // namespace

std::unique_ptr<CaptureWriter> CaptureWriter::create(const std::filesystem::path& path, LevelsCallback onLevels,
                                                     FailureCallback onFailure, double maxDuration) {
    MakeCaptureWriter* make = loadEncoderModule();
    if (make == nullptr) return nullptr;
    auto fd = createRecordingFile(path);
    if (!fd) return nullptr;
    std::unique_ptr<CaptureWriter> writer(make(*fd, &onLevels, &onFailure, maxDuration));
    if (!writer) ::unlink(path.c_str());
    return writer;
}

}  // namespace penwise
