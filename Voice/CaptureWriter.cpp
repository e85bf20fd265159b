#include "CaptureWriter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "Foundation/Log.h"
#include "RecordingFolder.h"

namespace penwise {

namespace {

// The encoder's module beside the running program, loaded once, at the first recording.
MakeCaptureWriter* loadEncoderModule() {
    static MakeCaptureWriter* make = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return;
        const auto module = program.parent_path() / captureModuleName;
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            Logger("voice").error(std::string("the audio encoder could not be loaded: ") + (why ? why : "unknown"));
            return;
        }
        // Kept for the life of the process.
        make = reinterpret_cast<MakeCaptureWriter*>(::dlsym(handle, captureModuleEntry));
    });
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
