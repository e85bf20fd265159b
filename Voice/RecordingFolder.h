#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

namespace penwise {

// The private folder of recordings: $XDG_RUNTIME_DIR/PenwiseVoice when XDG_RUNTIME_DIR is an
// absolute path, else ~/.cache/PenwiseVoice when HOME is one; empty (no recording can start)
// without either. Nothing is created.
std::filesystem::path defaultRecordingsDirectory();

// Creates the folder when missing (mode 0700; missing parents as well) and checks that it is a
// real directory (not a link) owned by this user; its mode is set to 0700. False when any of
// that fails, and for an empty or relative path: a recording must then not start.
bool prepareRecordingsDirectory(const std::filesystem::path& directory);

// Whether `name` has the form of a recording: "<UUID>.m4a".
bool isRecordingFileName(std::string_view name);

// Deletes the recordings (regular files named "<UUID>.m4a", nothing else, no link followed)
// modified more than `maxAge` before `now`. Works relative to the folder once it has been checked
// as above; every failure is ignored.
void removeStaleRecordings(const std::filesystem::path& directory, std::chrono::system_clock::time_point now,
                           std::chrono::seconds maxAge);

// Creates a new recording file for writing: it must not exist yet, a link is not followed, and
// its mode is 0600 whatever the umask. The open descriptor, or errno.
std::expected<int, int> createRecordingFile(const std::filesystem::path& path);

}  // namespace penwise
