#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace penwise::testing {

// What FFmpeg reads back from a recording.
struct AudioProbe {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;            // the container's duration
    long long decodedSamples = 0;  // samples the decoder gives, priming removed
    double rms = 0;                // of the decoded samples
};

std::optional<AudioProbe> probeAudio(const std::filesystem::path& path);

}  // namespace penwise::testing
