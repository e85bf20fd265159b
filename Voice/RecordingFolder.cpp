/*
 * Keeps recordings in a directory private to the user and clears out old ones. Preparing and
 * cleaning share one check, which opens the directory and judges the open descriptor, so a path
 * swapped afterwards does not change what was judged. Creating a file goes by path and expects the
 * directory to exist already.
 */
#include "Voice/RecordingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Core/Foundation/Uuid.h"

namespace penwise {

namespace {

constexpr std::string_view recordingExtension = ".m4a";

// Opens the folder itself (not a link to it) and checks that it is ours and private. -1 otherwise.
int openCheckedDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // The mask takes in the setuid, setgid and sticky bits, so a mode of 02700 is changed as well.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path defaultRecordingsDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "PenwiseVoice";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".cache" / "PenwiseVoice";
    // Never a folder relative to wherever the process was started.
    return {};
}

bool prepareRecordingsDirectory(const std::filesystem::path& directory) {
    if (directory.empty() || !directory.is_absolute()) return false;
    std::error_code error;
    const auto parent = directory.parent_path();
    // The error is not looked at: if a parent is still missing, the mkdir below fails.
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    // An existing entry passes here whatever it is; a plain file or a link is turned away by the
    // check that follows.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = openCheckedDirectory(directory);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool isRecordingFileName(std::string_view name) {
    // 36 characters of UUID and 4 of extension make exactly 40, so a longer name that merely ends
    // in .m4a is refused.
    if (name.size() != 36 + recordingExtension.size() || !name.ends_with(recordingExtension)) return false;
    return Uuid::parse(name.substr(0, 36)).has_value();
}

void removeStaleRecordings(const std::filesystem::path& directory, std::chrono::system_clock::time_point now,
                           std::chrono::seconds maxAge) {
    const int fd = openCheckedDirectory(directory);
    if (fd < 0) return;
    // On success the listing owns the descriptor, which stays usable for the calls below until
    // closedir.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!isRecordingFileName(name)) continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        // A file exactly `maxAge` old stays, and so does one dated in the future, whose age is
        // negative.
        if (now - modified > maxAge) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(listing);  // closes fd
}

std::expected<int, int> createRecordingFile(const std::filesystem::path& path) {
    // O_EXCL makes an existing name fail with EEXIST, so no earlier recording is overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    // The umask may have taken bits away, never added; make the mode exact anyway.
    ::fchmod(fd, 0600);
    return fd;
}

}  // namespace penwise
