/*
 * Exercises the encrypted profile file on a real file system, mostly with an in-memory key store.
 * A save encodes the list, seals it with AES-256-GCM under a stored key and puts the result in
 * place through a temporary file; a load reverses this and checks size, file type, key, tag and
 * content. A load that fails also blocks later saves, so the tests load first and then write. The
 * last two tests fork processes to check that a killed writer leaves a whole file and that
 * concurrent first saves agree on one key.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "AppDriver/TempDir.h"
#include "Core/Context/ContextProfileFile.h"
#include "tests/Core/Context/ContextProfileFixtures.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;

namespace {

// The members depend on each other in declaration order: the folder lies inside temp, and file
// takes both keys and folder. They are public because the break functions of the parameterised
// cases reach into them from outside.
class ContextProfileFileTest : public ::testing::Test {
public:
    TempDir temp;
    std::shared_ptr<InMemorySecureStore> keys = std::make_shared<InMemorySecureStore>();
    fs::path folder = temp.path() / "data" / "PenWise" / "Context";
    ContextProfileFile file{keys, folder};

    void SetUp() override { ASSERT_TRUE(file.read()); /* no file: known to be empty */ }
    // The outer value() unwraps the store's result and the inner one the optional key, so this may
    // be called only once a key exists.
    Bytes key() const { return keys->read(file.keyName).value().value(); }
    std::string box() const { return readBytes(file.filePath()); }
};

// On an unexpected success this records a failure and returns a default error, because reading
// error() from a result that holds a value is not allowed.
template <class T>
ContextProfileStoreError errorOf(const ContextProfileResult<T>& r) {
    EXPECT_FALSE(r);
    return r ? ContextProfileStoreError{} : r.error();
}

}  // namespace

TEST_F(ContextProfileFileTest, WriteLaysOutNonceCiphertextTagUnderAFreshKey) {
    const std::vector<ContextProfile> list = {makeProfile("One", 2), makeProfile("Two")};
    ASSERT_TRUE(file.write(list));
    const Bytes k = key();
    EXPECT_EQ(k.size(), 32u);
    const std::string first = box();
    const std::string plain = encodeContextProfiles(list);
    // GCM does not pad, so the ciphertext is as long as the plaintext; the nonce adds 12 bytes in
    // front and the tag 16 behind.
    EXPECT_EQ(first.size(), 12 + plain.size() + 16);
    EXPECT_EQ(openBox(k, first), plain);

    // Saving the same list again must still change the box: the key is reused, and GCM loses its
    // protection if a nonce repeats under one key.
    ASSERT_TRUE(file.write(list));
    const std::string second = box();
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));  // a new nonce every time
    EXPECT_NE(first, second);
    EXPECT_EQ(key(), k);  // the key stays
    EXPECT_EQ(file.read().value(), list);
}

TEST_F(ContextProfileFileTest, FoldersArePrivateAndTheFileIsPrivateWhateverTheUmask) {
    // With a umask of 0 nothing masks the modes, so private ones must come from the code itself.
    // The umask belongs to the whole process and is put back before the assertion, which could
    // leave the test early.
    const mode_t previous = ::umask(0);
    auto written = file.write({makeProfile("One")});
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);  // a missing parent is created private too
    EXPECT_EQ(modeOf(file.filePath()), 0600u);

    // An old file with a looser mode is replaced by a private one; no temporary file stays behind.
    ::chmod(file.filePath().c_str(), 0644);
    ASSERT_TRUE(file.write({makeProfile("Two")}));
    EXPECT_EQ(modeOf(file.filePath()), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ContextProfileFileTest, ReadingWithoutAFileCreatesNothing) {
    EXPECT_EQ(file.read().value(), std::vector<ContextProfile>());
    EXPECT_FALSE(fs::exists(temp.path() / "data"));
    // Looking for profiles must not create a key either; the store answers successfully with an
    // empty optional.
    EXPECT_FALSE(keys->read(file.keyName).value());
}

struct BrokenFileCase {
    const char* name;
    std::function<void(ContextProfileFileTest&)> breakIt;  // runs after one valid profile was written
    ContextProfileStoreError error;
};
// Lets GoogleTest print the case by name instead of dumping the bytes of the struct.
inline void PrintTo(const BrokenFileCase& c, std::ostream* os) { *os << c.name; }

class ContextProfileFileReadFailure : public ContextProfileFileTest,
                                      public ::testing::WithParamInterface<BrokenFileCase> {};

TEST_P(ContextProfileFileReadFailure, FailsTheLoadAndThenRefusesWrites) {
    ASSERT_TRUE(file.write({makeProfile("Kept")}));
    GetParam().breakIt(*this);
    const auto error = errorOf(file.read());
    EXPECT_EQ(error.index(), GetParam().error.index());
    // The table holds only an empty DecodeError as a placeholder, so for decode errors the kind is
    // compared and not the details.
    if (!std::holds_alternative<json::DecodeError>(error)) {
        EXPECT_EQ(error, GetParam().error);
    }
    // What could not be read is never replaced by a shorter list.
    const auto before = fs::is_regular_file(file.filePath()) ? box() : std::string();
    // The failed load makes the object refuse this save, although the list itself is valid.
    EXPECT_EQ(errorOf(file.write({makeProfile("New")})), ContextProfileStoreError(ContextStorageError::invalidStorage));
    // is_regular_file follows links, so the link case still compares the bytes of its target. The
    // FIFO and folder cases are left out, having no bytes to compare.
    if (fs::is_regular_file(file.filePath())) {
        EXPECT_EQ(box(), before);
    }
}

namespace {

// Stores `plain` as the file's plaintext, sealed by hand under the stored key.
void sealPlaintext(const ContextProfileFile& file, const std::string& plain) {
    // A test may seal before anything was saved, so a key is made here if none is stored; an
    // existing one is kept so that the file opens under it.
    if (!file.store->read(file.keyName).value()) {
        ASSERT_TRUE(file.store->write(Bytes(32, 0x5a), file.keyName));
    }
    fs::create_directories(file.directory);
    const Bytes key = file.store->read(file.keyName).value().value();
    unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string out(reinterpret_cast<char*>(nonce), 12);
    // Makes room for the whole layout at once: nonce at 0, ciphertext at 12, tag at 12 +
    // plain.size(). The encryption calls below write straight into these places.
    out.resize(12 + plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + 12, &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + 12 + n, &m);
    // The tag exists only after the final step, so this call has to come after
    // EVP_EncryptFinal_ex.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    writeBytes(file.filePath(), out);
}

// The change is applied to the first profile only, so one bad entry sits among valid ones. With a
// change given, count must be at least 1, since front() needs an element.
std::string profilesText(std::size_t count, std::function<void(ContextProfile&)> change = {}) {
    std::vector<ContextProfile> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(makeProfile("P" + std::to_string(i)));
    if (change) change(list.front());
    return encodeContextProfiles(list);
}

}  // namespace

// Each case damages one thing and names the error that must come out. 25 profiles is one over the
// limit, and 27 bytes is one short of the 12 + 16 that even an empty plaintext needs. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextProfileFileReadFailure,
    ::testing::Values(
        BrokenFileCase{"twenty_five_profiles", [](auto& t) { sealPlaintext(t.file, profilesText(25)); },
                       ContextStorageError::tooLarge},
        BrokenFileCase{
            "one_invalid_profile",
            [](auto& t) { sealPlaintext(t.file, profilesText(3, [](ContextProfile& p) { p.name = "  "; })); },
            ContextStorageError::invalidProfile},
        BrokenFileCase{"not_json", [](auto& t) { sealPlaintext(t.file, "not json"); }, json::DecodeError{}},
        BrokenFileCase{"box_of_27_bytes", [](auto& t) { writeBytes(t.file.filePath(), std::string(27, 'x')); },
                       CipherError::incorrectParameterSize},
        BrokenFileCase{"one_byte_changed",
                       [](auto& t) {
                           auto b = t.box();
                           // The middle of the box lies in the ciphertext, past the 12-byte nonce;
                           // a single flipped bit there is enough for the tag check to fail.
                           b[b.size() / 2] ^= 1;
                           writeBytes(t.file.filePath(), b);
                       },
                       CipherError::authenticationFailed},
        BrokenFileCase{"another_key", [](auto& t) { ASSERT_TRUE(t.keys->write(Bytes(32, 7), t.file.keyName)); },
                       CipherError::authenticationFailed},
        BrokenFileCase{"key_missing", [](auto& t) { ASSERT_TRUE(t.keys->remove(t.file.keyName)); },
                       ContextStorageError::invalidStorage},
        BrokenFileCase{"key_of_16_bytes", [](auto& t) { ASSERT_TRUE(t.keys->write(Bytes(16, 1), t.file.keyName)); },
                       ContextStorageError::invalidStorage},
        BrokenFileCase{"file_is_a_link",
                       [](auto& t) {
                           // The link leads to the intact box, so the refusal is due to the link
                           // and not to the content.
                           fs::rename(t.file.filePath(), t.temp.path() / "elsewhere");
                           fs::create_symlink(t.temp.path() / "elsewhere", t.file.filePath());
                       },
                       ContextStorageError::invalidStorage},
        BrokenFileCase{"file_is_a_fifo",
                       [](auto& t) {
                           // Opening a FIFO for reading normally blocks until a writer appears, so
                           // a load that did not guard against this would hang here.
                           fs::remove(t.file.filePath());
                           ASSERT_EQ(::mkfifo(t.file.filePath().c_str(), 0600), 0);
                       },
                       ContextStorageError::invalidStorage},
        BrokenFileCase{"file_is_a_folder",
                       [](auto& t) {
                           fs::remove(t.file.filePath());
                           fs::create_directory(t.file.filePath());
                       },
                       ContextStorageError::invalidStorage}),
    [](const auto& info) { return info.param.name; });

TEST_F(ContextProfileFileTest, APlaintextOfTheWrongShapeFailsWithTheDecoderError) {
    // This is valid JSON, unlike the "not json" case, but its element is a number and not a
    // profile.
    sealPlaintext(file, "[1]");
    auto r = file.read();
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<json::DecodeError>(r.error()));
}

// 24 is the largest count that loads; the case with 25 above fails with tooLarge.
TEST_F(ContextProfileFileTest, TwentyFourProfilesLoad) {
    ASSERT_TRUE(file.write({}));
    sealPlaintext(file, profilesText(24));
    EXPECT_EQ(file.read().value().size(), 24u);
}

// A link whose target is missing loads as an empty list, whereas a link to an existing file is
// refused.
TEST_F(ContextProfileFileTest, ADanglingLinkCountsAsNoFile) {
    fs::create_directories(folder);
    fs::create_symlink(temp.path() / "nowhere", file.filePath());
    EXPECT_EQ(file.read().value(), std::vector<ContextProfile>());
}

TEST_F(ContextProfileFileTest, SizeLimitOnReadingIsInclusive) {
    file.maximumBytes = 4096;
    // Saving the empty list creates the key. Without one, the 4096-byte read would also end in
    // invalidStorage and the two sizes could not be told apart.
    ASSERT_TRUE(file.write({}));
    writeBytes(file.filePath(), std::string(4096, 'x'));
    EXPECT_EQ(errorOf(file.read()), ContextProfileStoreError(CipherError::authenticationFailed));  // size passed
    // One byte over the limit is refused for its size, before any attempt to decrypt.
    writeBytes(file.filePath(), std::string(4097, 'x'));
    EXPECT_EQ(errorOf(file.read()), ContextProfileStoreError(ContextStorageError::invalidStorage));
}

TEST_F(ContextProfileFileTest, EncodedListMustStayBelowTheLimitLessHeadroom) {
    TempDir other;
    auto freshKeys = std::make_shared<InMemorySecureStore>();
    ContextProfileFile small(freshKeys, other.path());
    small.maximumBytes = 4096;
    // The object under test is a new one, so it needs its own successful load before it saves.
    ASSERT_TRUE(small.read());
    ContextProfile p = makeProfile("Big");
    const std::size_t base = encodeContextProfiles({p}).size();
    // Each added 'd' lengthens the encoded text by one byte, so the list comes to 4096 - 128 - 1 =
    // 3967 bytes, the longest that is accepted. One more makes 3968 and is refused.
    p.description = std::string(4096 - 128 - 1 - base, 'd');
    ASSERT_EQ(encodeContextProfiles({p}).size(), 4096u - 128 - 1);
    p.description.push_back('d');
    EXPECT_EQ(errorOf(small.write({p})), ContextProfileStoreError(ContextStorageError::tooLarge));
    EXPECT_FALSE(freshKeys->read(small.keyName).value());  // refused before a key was made
    EXPECT_FALSE(fs::exists(small.filePath()));
    p.description.pop_back();
    // A save refused for its size does not block the next one, unlike a failed load.
    EXPECT_TRUE(small.write({p}));
}

TEST_F(ContextProfileFileTest, WritesRefuseAFolderThatIsALinkAndAShortKey) {
    fs::create_directories(temp.path() / "real");
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(temp.path() / "real", folder);
    EXPECT_EQ(errorOf(file.write({makeProfile("A")})), ContextProfileStoreError(ContextStorageError::invalidStorage));
    // The refusal must come before anything is written through the link into its target.
    EXPECT_TRUE(fs::is_empty(temp.path() / "real"));

    // This removes the link itself and not its target, which leaves the short key as the only
    // reason for the next refusal.
    fs::remove(folder);
    ASSERT_TRUE(keys->write(Bytes(16, 1), file.keyName));
    EXPECT_EQ(errorOf(file.write({makeProfile("A")})), ContextProfileStoreError(ContextStorageError::invalidStorage));
    EXPECT_FALSE(fs::exists(file.filePath()));
}

TEST_F(ContextProfileFileTest, AKeyringFailureReachesTheCallerAndWritesNothing) {
    auto failing = std::make_shared<InMemorySecureStore>();
    ContextProfileFile f(failing, folder);
    ASSERT_TRUE(f.read());
    // The store starts to fail only after the load, so that the error comes from the save.
    failing->failAll = SecureStoreError::notAvailable;
    EXPECT_EQ(errorOf(f.write({makeProfile("A")})),
              ContextProfileStoreError(SecureStoreError{SecureStoreError::notAvailable}));
    EXPECT_FALSE(fs::exists(folder));
}

// Removing the key along with the file is harmless for later use: the next load finds no file and
// gives an empty list.
TEST_F(ContextProfileFileTest, RemoveAllDeletesFileAndKeyButKeepsTheFolder) {
    ASSERT_TRUE(file.write({makeProfile("A")}));
    ASSERT_TRUE(file.removeAll());
    EXPECT_FALSE(fs::exists(file.filePath()));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(keys->read(file.keyName).value());
    EXPECT_TRUE(file.removeAll());  // nothing left is no failure
    EXPECT_EQ(file.read().value(), std::vector<ContextProfile>());
}

TEST(ContextProfileFileDefaults, DefaultFolderFollowsXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(ContextProfileFile::defaultDirectory(), fs::path("/xdg/data/PenWise/Context"));
    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored, as the XDG rules say
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(ContextProfileFile::defaultDirectory(), fs::path(home) / ".local/share/PenWise/Context");
    }
    // The pointer still tells an unset variable from an empty one, which the copied string cannot.
    if (saved)
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// A writer killed at any moment of a save leaves the old file or the new one, whole.
TEST_F(ContextProfileFileTest, AKilledWriterNeverLeavesATornFile) {
    // Large texts make a save long enough to be interrupted, and the different lengths and letters
    // make a mixture of the two lists recognisable.
    ContextProfile a = makeProfile("A", 1), b = makeProfile("B", 1);
    a.attachments[0].segments[0].text = std::string(1'500'000, 'a');
    b.attachments[0].segments[0].text = std::string(1'000'000, 'b');
    // This save also creates the key in the parent. Each child inherits a copy of it; a key first
    // made in a child would be unknown to the parent, which could not open the file.
    ASSERT_TRUE(file.write({a}));
    for (int round = 0; round < 6; ++round) {
        // Taken before the fork so that the child can compare it with its parent's id.
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // It saves until it is killed: by the test, or with the test process however that
            // ends (the test's thread, which forks it, lives as long as the process).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, the death signal would never come. A
            // changed parent id reveals that, and the child ends itself.
            if (::getppid() != parent) ::_exit(1);
            // Only this thread exists in the child; the keys are the parent's, copied.
            for (;;) {
                (void)file.write({a});
                (void)file.write({b});
            }
        }
        // Wait until a temporary file shows that a save is under way, then a little more.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool saving = false;
        while (!saving && std::chrono::steady_clock::now() < limit) {
            if (DIR* d = ::opendir(folder.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (std::string_view(e->d_name).starts_with(".profiles-v1.aicontext.tmp-")) saving = true;
                ::closedir(d);
            }
        }
        // The delay grows from no yields in round 0 to 100000 in round 5, so that the kills land
        // at different moments of a save.
        for (int spin = 0; spin < round * 20000; ++spin) ::sched_yield();
        ::kill(child, SIGKILL);
        // The child is reaped before the file is read, so no write can still be going on.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(saving);
        auto read = file.read();
        ASSERT_TRUE(read) << "round " << round << " error " << read.error().index();
        ASSERT_EQ(read->size(), 1u);
        // Either list is right, as the kill may fall before or after the new file takes its place;
        // what counts is that one of them is complete.
        EXPECT_TRUE((*read)[0] == a || (*read)[0] == b);
    }
}

// Processes that write their first profiles at the same moment, each into a folder of its own,
// all seal them under the one key that stands in the keyring afterwards: creating the key is
// atomic there, not "read, find none, store one's own". Every keyring call is made in a child:
// the keyring library's connection does not survive a fork.
TEST(ContextProfileKeyTest, ProcessesCreatingTheKeyAtOnceShareOne) {
    TempDir temp;
    constexpr int processes = 6, rounds = 4;
    // A child that was killed by a signal counts as failed too. Each child can be waited for only
    // once, because waitpid reaps it.
    const auto exitedWell = [](pid_t child) {
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    for (int round = 0; round < rounds; ++round) {
        // The process id and the round make the service name distinct, so every round starts
        // without a key and parallel runs stay apart.
        const std::string service = std::string(ContextProfileFile::keychainService) + ".test.race." +
                                    std::to_string(::getpid()) + "." + std::to_string(round);
        const auto folder = [&](int i) { return temp.path() / std::to_string(round) / std::to_string(i); };
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                // Nothing is ever sent through the pipe. The read ends only when the last copy of
                // the write end is closed, which is why each child has to close its own copy
                // first.
                char byte;
                (void)!::read(go[0], &byte, 1);  // returns when the parent closes its end: all start at once
                ContextProfileFile file(std::make_shared<SecretServiceStore>(service), folder(i));
                // The load comes first, as before any save. The child then leaves through _exit,
                // which skips the destructors and exit handlers it inherited from the parent.
                const bool ok = file.read() && file.write({makeProfile("P" + std::to_string(i))});
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) EXPECT_TRUE(exitedWell(child)) << "round " << round;

        // Every folder reads back under the key that stands; then the key goes.
        for (int i = 0; i < processes; ++i) {
            const pid_t reader = ::fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                // Had each process stored a key of its own, only the one left standing would open
                // its folder, and the other readers would fail authentication here.
                const auto profiles = ContextProfileFile(std::make_shared<SecretServiceStore>(service), folder(i)).read();
                ::_exit(profiles && profiles->size() == 1 && profiles->front().name == "P" + std::to_string(i) ? 0 : 1);
            }
            EXPECT_TRUE(exitedWell(reader)) << "round " << round << ", folder " << i;
        }
        const pid_t cleaner = ::fork();
        ASSERT_GE(cleaner, 0);
        if (cleaner == 0) {
            // The key is removed only after all folders were read. The second condition needs the
            // lookup to succeed and the third needs it to find nothing, so a keyring error does
            // not pass for a removed key.
            SecretServiceStore keyring(service);
            ::_exit(keyring.remove("context.profiles.encryption-key.v1") &&
                            keyring.read("context.profiles.encryption-key.v1") &&
                            !*keyring.read("context.profiles.encryption-key.v1")
                        ? 0
                        : 1);
        }
        EXPECT_TRUE(exitedWell(cleaner));
    }
}
