/*
 * Checks where recordings are kept and how that folder and its files are guarded. The folder is
 * chosen from the environment, prepared as a private directory, filled with files that must be
 * new, and swept of old recordings, which are told by name, kind and age. The tests work on real
 * files in temporary folders and set modes, owners and times directly. Several of them change
 * state that the whole process shares (environment, working directory, umask), so what they save
 * must be put back before the next test runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AppDriver/TempDir.h"
#include "Voice/RecordingFolder.h"

namespace penwise {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the mode of the path itself, not of a link's target. The mask drops the file type bits and
// keeps the permission bits with setuid, setgid and sticky. The struct starts zeroed, so a path
// that cannot be read gives 0 and fails the comparisons below.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sets access and modification time back by the given span, for a link on the link itself. Call it
// after the last write, since writing sets the modification time anew.
void age(const fs::path& path, std::chrono::seconds by) {
    const auto when = std::chrono::system_clock::now() - by;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2];
    // utimensat wants whole seconds and a remainder below one second: 1500000000 ns become 1 s and
    // 500000000 ns.
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(RecordingFolder, LivesInTheRuntimeFolderElseInTheCache) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    const std::string saved = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(defaultRecordingsDirectory(), fs::path("/run/user/1234/PenwiseVoice"));
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative runtime folder counts as none at all, so the choice falls to .cache under the
    // home folder.
    EXPECT_EQ(defaultRecordingsDirectory(), fs::path("/home/someone/.cache/PenwiseVoice"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(defaultRecordingsDirectory(), fs::path("/home/someone/.cache/PenwiseVoice"));
    // If the variable was not set at the start, the unsetenv above has already left it that way.
    if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(RecordingFolder, WithoutRuntimeFolderOrHomeNothingIsRecordedBesideTheWorkingDirectory) {
    // The optional tells a variable that was unset from one that was set to an empty string, so
    // that either can be restored exactly.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    // The working directory is moved to an empty folder, so anything made through a relative path
    // would show up there.
    TempDir cwd;
    const auto previous = fs::current_path();
    fs::current_path(cwd.path());
    // A null pointer means unset. The four cases are both missing, a relative value in one or the
    // other, and both empty; none of them yields an absolute folder.
    for (const auto& [runtime, home] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, nullptr}, {"relative/run", nullptr}, {nullptr, "relative/home"}, {"", ""}}) {
        runtime ? ::setenv("XDG_RUNTIME_DIR", runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
        const auto folder = defaultRecordingsDirectory();
        EXPECT_TRUE(folder.empty()) << folder;
        EXPECT_FALSE(prepareRecordingsDirectory(folder));
    }
    EXPECT_FALSE(prepareRecordingsDirectory(fs::path(".cache") / "PenwiseVoice")) << "a relative folder is refused";
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "nothing was made in the working directory";
    // Leaves the temporary folder while it still exists, and gives later tests their own working
    // directory back.
    fs::current_path(previous);
    for (const auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

TEST(RecordingFolder, IsAPrivateDirectoryOfOurOwn) {
    TempDir temp;
    const auto folder = temp.path() / "cache" / "PenwiseVoice";
    // With no umask to strip bits, the 0700 checked below has to come from the function itself.
    const mode_t old = ::umask(0);
    EXPECT_TRUE(prepareRecordingsDirectory(folder));
    ::umask(old);
    EXPECT_EQ(modeOf(folder), 0700u);

    ::chmod(folder.c_str(), 0777);  // loosened by someone: made private again
    EXPECT_TRUE(prepareRecordingsDirectory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);

    const auto link = temp.path() / "link";
    // The link points to a folder that was accepted a moment ago, so the refusal is for the link
    // alone.
    fs::create_directory_symlink(folder, link);
    EXPECT_FALSE(prepareRecordingsDirectory(link));
    const auto plain = temp.path() / "plain";
    std::ofstream(plain) << "x";
    EXPECT_FALSE(prepareRecordingsDirectory(plain));

    if (::geteuid() == 0) {  // only root can hand a folder to another user
        const auto foreign = temp.path() / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
        ::chmod(foreign.c_str(), 0777);
        EXPECT_FALSE(prepareRecordingsDirectory(foreign));
        // Ownership has to be checked before the mode is tightened: root could change this folder,
        // and it must be left as it was.
        EXPECT_EQ(modeOf(foreign), 0777u);
    }
}

TEST(RecordingFolder, RecordingFilesAreNewAndPrivate) {
    TempDir temp;
    const auto path = temp.path() / "new.m4a";
    const mode_t old = ::umask(0);
    // On success the caller owns the open descriptor and has to close it; on failure the result
    // carries the errno value.
    auto fd = createRecordingFile(path);
    ::umask(old);
    ASSERT_TRUE(fd);
    ::close(*fd);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(createRecordingFile(path), std::unexpected(EEXIST));
    const auto link = temp.path() / "link.m4a";
    // A dangling link: opening it with plain create semantics would follow it and make the file at
    // its target.
    fs::create_symlink(temp.path() / "nowhere", link);
    EXPECT_FALSE(createRecordingFile(link));
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

TEST(RecordingFolder, TheSweepDeletesOnlyOldRecordingsAndFollowsNoLink) {
    TempDir temp;
    const auto folder = temp.path() / "PenwiseVoice";
    ASSERT_TRUE(prepareRecordingsDirectory(folder));
    const std::string old = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    const std::string fresh = "1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0.m4a";
    for (const auto& name : {old, fresh, std::string("notes.txt"), std::string(".hidden.m4a"),
                             std::string("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.wav")})
        std::ofstream(folder / name) << "x";
    // One second either side of the 3600 second limit used in the sweep.
    age(folder / old, 3601s);
    age(folder / fresh, 3599s);
    // This file and the next two are far past the limit, so they can survive only because of their
    // names.
    age(folder / "notes.txt", 9000s);
    age(folder / ".hidden.m4a", 9000s);
    age(folder / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.wav", 9000s);
    // A link with a recording's name, to a file elsewhere, and a folder with such a name.
    const auto outside = temp.path() / "outside.m4a";
    std::ofstream(outside) << "precious";
    // The target is old too, so a sweep that judged the link by its target would find a reason to
    // delete.
    age(outside, 9000s);
    const std::string linkName = "2F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    fs::create_symlink(outside, folder / linkName);
    age(folder / linkName, 9000s);
    const std::string folderName = "3F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a";
    fs::create_directory(folder / folderName);
    age(folder / folderName, 9000s);

    removeStaleRecordings(folder, std::chrono::system_clock::now(), 3600s);

    EXPECT_FALSE(fs::exists(folder / old));
    // symlink_status looks at the entry itself, so the link is counted even if its target were
    // gone.
    for (const auto& name : {fresh, std::string("notes.txt"), std::string(".hidden.m4a"),
                             std::string("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.wav"), linkName, folderName})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    EXPECT_TRUE(fs::exists(outside));

    // Through a link to the folder nothing is swept at all.
    const auto link = temp.path() / "link";
    fs::create_directory_symlink(folder, link);
    // Now old enough to be deleted, otherwise its survival would say nothing about the link.
    age(folder / fresh, 9000s);
    removeStaleRecordings(link, std::chrono::system_clock::now(), 3600s);
    EXPECT_TRUE(fs::exists(folder / fresh));
    // A missing folder is no error.
    removeStaleRecordings(temp.path() / "missing", std::chrono::system_clock::now(), 3600s);
}

// The refused names differ in the case of the extension, lack the dashes, climb out of the folder,
// or have no UUID before the extension.
TEST(RecordingFolder, RecordingNamesAreUUIDsWithTheExtension) {
    EXPECT_TRUE(isRecordingFileName("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a"));
    for (const char* name : {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.M4A", "0F1E2D3C4B5A49788695A4B3C2D1E0F0.m4a",
                             "../0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0.m4a", ".m4a", "x.m4a"})
        EXPECT_FALSE(isRecordingFileName(name)) << name;
}

}  // namespace
}  // namespace penwise
