#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "AppDriver/TempDir.h"
#include "Core/Context/ContextProfileStore.h"
#include "tests/Core/Context/ContextProfileFixtures.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;

namespace {

using Result = ContextProfileResult<void>;
const Result invalidStorage = std::unexpected(ContextStorageError::invalidStorage);

// Collects one completion.
struct Outcome {
    std::optional<Result> result;
    ContextProfileStore::Completion callback() {
        return [this](Result r) { result = std::move(r); };
    }
};

// The running application uses ContextProfileFile::keychainService; each test has its own.
std::string freshService() { return std::string(ContextProfileFile::keychainService) + ".test." + makeUuid(); }

class ContextProfileStoreTest : public ::testing::Test {
protected:
    TempDir temp;
    ManualExecutor executor;
    fs::path folder = temp.path() / "data" / "PenWise" / "Context";
    std::shared_ptr<InMemorySecureStore> keys = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<ContextProfileStore> store = makeStore();
    int changes = 0;

    std::unique_ptr<ContextProfileStore> makeStore(std::shared_ptr<SecureStore> secure = nullptr) {
        auto s = std::make_unique<ContextProfileStore>(secure ? secure : keys, folder, executor);
        QObject::connect(s.get(), &ContextProfileStore::profilesChanged, [this] { ++changes; });
        return s;
    }
    fs::path file() const { return folder / ContextProfileFile::fileName; }

    // Runs the executor until every outcome has arrived.
    void settle(std::initializer_list<Outcome*> outcomes) {
        ASSERT_TRUE(executor.runUntil([&] {
            for (auto* o : outcomes)
                if (!o->result) return false;
            return true;
        }));
    }
    Result run(const std::function<void(ContextProfileStore::Completion)>& start) {
        Outcome o;
        start(o.callback());
        settle({&o});
        return *o.result;
    }
    Result load() {
        return run([&](auto done) { store->loadAsync(done); });
    }
    Result save(const ContextProfile& p) {
        return run([&](auto done) { store->saveAsync(p, done); });
    }
    std::vector<ContextProfile> onDisk() {
        ContextProfileFile reader(keys, folder);
        return reader.read().value();
    }
};

}  // namespace

TEST_F(ContextProfileStoreTest, FirstSaveThroughTheKeyringCreatesKeyFolderAndFile) {
    auto keyring = std::make_shared<SecretServiceStore>(freshService());
    store = makeStore(keyring);
    ASSERT_TRUE(load());
    EXPECT_FALSE(fs::exists(temp.path() / "data"));
    EXPECT_FALSE(keyring->read("context.profiles.encryption-key.v1").value());

    const ContextProfile p = makeProfile("Work", 2);
    ASSERT_TRUE(save(p));
    const Bytes key = keyring->read("context.profiles.encryption-key.v1").value().value();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(openBox(key, readBytes(file())), encodeContextProfiles({p}));

    // Another store on the same keyring item and folder reads it back.
    auto again = makeStore(keyring);
    std::swap(store, again);
    ASSERT_TRUE(load());
    EXPECT_EQ(store->profiles(), std::vector<ContextProfile>{p});
    ASSERT_TRUE(keyring->remove("context.profiles.encryption-key.v1"));
}

TEST_F(ContextProfileStoreTest, ChangesBeforeAnyLoadAreRefused) {
    // The file holds a profile this store has not read: a save must not replace it.
    ContextProfileFile seed(keys, folder);
    ASSERT_TRUE(seed.read());
    const ContextProfile stored = makeProfile("Stored");
    ASSERT_TRUE(seed.write({stored}));
    const std::string before = readBytes(file());

    EXPECT_EQ(save(makeProfile("New")), invalidStorage);
    EXPECT_EQ(run([&](auto done) { store->removeAsync(stored.id, done); }), invalidStorage);
    EXPECT_TRUE(store->profiles().empty());
    EXPECT_EQ(readBytes(file()), before);
    EXPECT_EQ(changes, 0);
}

struct FailedLoadCase {
    const char* name;
    std::function<void(ContextProfileStoreTest&, InMemorySecureStore&, const fs::path&)> breakIt;
    std::function<void(InMemorySecureStore&, const fs::path&)> mend;
};
inline void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.name; }

class ContextProfileStoreFailedLoad : public ContextProfileStoreTest,
                                      public ::testing::WithParamInterface<FailedLoadCase> {};

// After a load that failed, no save may replace the file with a shorter list; once a load
// succeeds again, saving works on the full list.
TEST_P(ContextProfileStoreFailedLoad, KeepsTheUnreadFileUntilALoadSucceeds) {
    const ContextProfile first = makeProfile("First"), second = makeProfile("Second");
    ASSERT_TRUE(load());
    ASSERT_TRUE(save(first));
    ASSERT_TRUE(save(second));

    auto fresh = makeStore();
    std::swap(store, fresh);
    GetParam().breakIt(*this, *keys, file());
    const std::string before = readBytes(file());
    EXPECT_FALSE(load());
    EXPECT_TRUE(store->profiles().empty());

    const ContextProfile added = makeProfile("Added");
    EXPECT_EQ(save(added), invalidStorage);
    EXPECT_TRUE(store->profiles().empty());
    EXPECT_EQ(readBytes(file()), before);

    GetParam().mend(*keys, file());
    ASSERT_TRUE(load());
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{first, second}));
    ASSERT_TRUE(save(added));
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{first, second, added}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextProfileStoreFailedLoad,
                         ::testing::Values(FailedLoadCase{
                                               "keyring_unavailable",
                                               [](auto&, InMemorySecureStore& k, const fs::path&) {
                                                   k.failAll = SecureStoreError::notAvailable;
                                               },
                                               [](InMemorySecureStore& k, const fs::path&) { k.failAll = 0; }},
                                           FailedLoadCase{"file_does_not_decrypt",
                                                          [](auto&, InMemorySecureStore&, const fs::path& f) {
                                                              auto b = readBytes(f);
                                                              b[20] ^= 0x40;
                                                              writeBytes(f, b);
                                                          },
                                                          [](InMemorySecureStore&, const fs::path& f) {
                                                              auto b = readBytes(f);
                                                              b[20] ^= 0x40;
                                                              writeBytes(f, b);
                                                          }}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ContextProfileStoreTest, OneInvalidStoredProfileFailsTheLoadAndBlocksSaving) {
    ASSERT_TRUE(load());
    ContextProfileFile raw(keys, folder);
    ASSERT_TRUE(raw.read());
    ContextProfile bad = makeProfile("Fine");
    bad.name = " ";
    ASSERT_TRUE(raw.write({makeProfile("Good"), bad}));  // the file itself does not validate what it writes
    const std::string before = readBytes(file());

    auto fresh = makeStore();
    std::swap(store, fresh);
    EXPECT_EQ(load(), Result(std::unexpected(ContextStorageError::invalidProfile)));
    EXPECT_EQ(save(makeProfile("New")), invalidStorage);
    EXPECT_EQ(readBytes(file()), before);
}

TEST_F(ContextProfileStoreTest, SavesShowAtOnceAndReachTheDiskInOrder) {
    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A"), b = makeProfile("B");
    Outcome first, second;
    store->saveAsync(a, first.callback());
    EXPECT_EQ(store->profiles(), std::vector<ContextProfile>{a});
    store->saveAsync(b, second.callback());
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{a, b}));
    settle({&first, &second});
    EXPECT_TRUE(*first.result);
    EXPECT_TRUE(*second.result);
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{a, b}));
    EXPECT_EQ(changes, 2);
}

TEST_F(ContextProfileStoreTest, AFailedWriteRollsBackWhenNothingLaterWasStarted) {
    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A");
    ASSERT_TRUE(save(a));
    keys->failNextReads(1);
    EXPECT_EQ(save(makeProfile("B")), Result(std::unexpected(SecureStoreError{SecureStoreError::notAvailable})));
    EXPECT_EQ(store->profiles(), std::vector<ContextProfile>{a});
    EXPECT_EQ(onDisk(), std::vector<ContextProfile>{a});
}

// Every write runs, in order: the first failing and the second succeeding are each reported
// as they happened, and the later change is what the interface and the disk keep.
TEST_F(ContextProfileStoreTest, EachWriteReportsItsOwnOutcome) {
    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A"), b = makeProfile("B");
    keys->failNextReads(1);
    Outcome first, second;
    store->saveAsync(a, first.callback());
    store->saveAsync(b, second.callback());
    settle({&first, &second});
    EXPECT_FALSE(*first.result);
    EXPECT_TRUE(*second.result);
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{a, b}));
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{a, b}));

    // And the other way round: a later failure is never hidden behind an earlier success.
    const ContextProfile c = makeProfile("C"), d = makeProfile("D");
    Outcome third, fourth;
    keys->failReadAfter(1);
    store->saveAsync(c, third.callback());
    store->saveAsync(d, fourth.callback());
    settle({&third, &fourth});
    EXPECT_TRUE(*third.result);
    EXPECT_FALSE(*fourth.result);
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{a, b, c}));
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{a, b, c}));
}

TEST_F(ContextProfileStoreTest, AReadOverTakenByAChangeIsDropped) {
    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A"), b = makeProfile("B");
    ASSERT_TRUE(save(a));
    Outcome loaded, saved;
    store->loadAsync(loaded.callback());
    store->saveAsync(b, saved.callback());
    settle({&loaded, &saved});
    EXPECT_TRUE(*loaded.result);
    EXPECT_TRUE(*saved.result);
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{a, b}));
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{a, b}));
}

TEST_F(ContextProfileStoreTest, AnEqualListIsStoredWithoutNotifying) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(save(makeProfile("A")));
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(load());
    const std::string before = readBytes(file());
    ASSERT_TRUE(run([&](auto done) { store->removeAsync(Uuid::random(), done); }));
    EXPECT_EQ(changes, 1);
    EXPECT_NE(readBytes(file()), before);  // rewritten all the same
}

TEST_F(ContextProfileStoreTest, TwentyFourProfilesAreTheMost) {
    ASSERT_TRUE(load());
    for (int i = 0; i < 24; ++i) store->saveAsync(makeProfile("P" + std::to_string(i)));
    ASSERT_TRUE(save(store->profiles().back()));  // waits for the queue
    EXPECT_EQ(save(makeProfile("One more")), Result(std::unexpected(ContextStorageError::tooLarge)));
    EXPECT_EQ(store->profiles().size(), 24u);
    ContextProfile changed = store->profiles()[5];
    changed.company = "Changed";
    ASSERT_TRUE(save(changed));
    EXPECT_EQ(store->profiles()[5], changed);
    EXPECT_EQ(onDisk()[5], changed);
}

TEST_F(ContextProfileStoreTest, InvalidProfileIsRefusedBeforeAnythingChanges) {
    ASSERT_TRUE(load());
    ContextProfile p = makeProfile("");
    EXPECT_EQ(save(p), Result(std::unexpected(ContextStorageError::invalidProfile)));
    EXPECT_TRUE(store->profiles().empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ContextProfileStoreTest, RemovingADocumentKeepsEverythingElse) {
    ASSERT_TRUE(load());
    const ContextProfile one = makeProfile("One", 3), two = makeProfile("Two", 2);
    ASSERT_TRUE(save(one));
    ASSERT_TRUE(save(two));

    ASSERT_TRUE(run([&](auto done) { store->removeAttachmentAsync(one.id, one.attachments[1].id, done); }));
    ContextProfile expected = one;
    expected.attachments.erase(expected.attachments.begin() + 1);
    EXPECT_EQ(store->profiles(), (std::vector<ContextProfile>{expected, two}));
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{expected, two}));

    // An unknown profile writes nothing; an unknown document re-saves the profile unchanged.
    const std::string before = readBytes(file());
    ASSERT_TRUE(run([&](auto done) { store->removeAttachmentAsync(Uuid::random(), two.attachments[0].id, done); }));
    EXPECT_EQ(readBytes(file()), before);
    ASSERT_TRUE(run([&](auto done) { store->removeAttachmentAsync(two.id, Uuid::random(), done); }));
    EXPECT_NE(readBytes(file()), before);
    EXPECT_EQ(onDisk(), (std::vector<ContextProfile>{expected, two}));
}

TEST_F(ContextProfileStoreTest, RemoveAllDeletesFileAndKeyAndAllowsANewStart) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(save(makeProfile("A")));
    ASSERT_TRUE(run([&](auto done) { store->removeAllAsync(done); }));
    EXPECT_TRUE(store->profiles().empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(keys->read("context.profiles.encryption-key.v1").value());
    ASSERT_TRUE(save(makeProfile("B")));
}

// The profile file has one writer. An operation that did its file and key work on the caller's
// thread could create a second key while a queued first save creates one, and leave the file
// sealed under a key that was then overwritten.
template <class Store>
concept WorksOnTheCallersThread = requires(Store& s, const ContextProfile& p, const Uuid& id) {
    s.load();
    s.save(p);
    s.remove(id);
    s.removeAttachment(id, id);
    s.removeAll();
};
static_assert(!WorksOnTheCallersThread<ContextProfileStore>);

TEST_F(ContextProfileStoreTest, AllKeyWorkHappensOnTheOneWriterThread) {
    // A keyring that notes the thread of every call.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto recording = std::make_shared<InMemorySecureStore>();
    recording->onCall = [&](InMemorySecureStore::Call, const std::string&) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    store = makeStore(recording);

    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A", 2), b = makeProfile("B");
    Outcome first, second;
    store->saveAsync(a, first.callback());  // both first saves: only one may create the key
    store->saveAsync(b, second.callback());
    settle({&first, &second});
    ASSERT_TRUE(*first.result);
    ASSERT_TRUE(*second.result);
    ASSERT_TRUE(run([&](auto done) { store->removeAttachmentAsync(a.id, a.attachments[0].id, done); }));
    ASSERT_TRUE(run([&](auto done) { store->removeAsync(b.id, done); }));
    ASSERT_TRUE(load());
    EXPECT_EQ(store->profiles().size(), 1u);
    ASSERT_TRUE(run([&](auto done) { store->removeAllAsync(done); }));

    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return threads;
    }();
    store.reset();  // done with the keyring before the note above goes
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(*seen.begin(), std::this_thread::get_id());
}

// What killed saves left behind goes at the next load: our own temporary files only.
TEST_F(ContextProfileStoreTest, ALoadRemovesTheTemporaryFilesOfKilledSaves) {
    // Written before the store starts its thread, so that the child below is forked from a
    // process of one thread.
    ContextProfileFile seed(keys, folder);
    ASSERT_TRUE(seed.read());
    const ContextProfile kept = makeProfile("A");
    ASSERT_TRUE(seed.write({kept}));

    // A save killed halfway: the child dies of SIGXFSZ at its first write of the temporary file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0}, tiny{1, 1};
        ::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &tiny) != 0) _exit(3);
        if (!seed.write({kept, makeProfile("B")})) _exit(4);
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::string prefix = std::string(".") + ContextProfileFile::fileName + ".tmp-";
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
        return names;
    };
    ASSERT_EQ(temporaries().size(), 1u);

    // Look-alikes that are not ours, or not files, or held by a live write, stay.
    const fs::path outside = temp.path() / "outside";
    writeBytes(outside, "keep me");
    const std::vector<std::string> foreign = {prefix + "0123456789abcdeg",
                                              prefix + "0123456789ABCDEF",
                                              prefix + "0123456789abcdef0",
                                              prefix + "0123456789abcde",
                                              "profiles-v1.aicontext.tmp-0123456789abcdef",
                                              "notes.txt"};
    for (const auto& name : foreign) writeBytes(folder / name, "x");
    const std::string link = prefix + "00000000000000aa", directory = prefix + "00000000000000bb",
                      locked = prefix + "00000000000000cc";
    fs::create_symlink(outside, folder / link);
    fs::create_directory(folder / directory);
    writeBytes(folder / locked, "being written");
    const int held = ::open((folder / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto fresh = makeStore();
    std::swap(store, fresh);
    ASSERT_TRUE(load());
    ::close(held);
    EXPECT_EQ(store->profiles(), std::vector<ContextProfile>{kept});
    auto left = temporaries();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {link, directory, locked};
    for (const auto& name : foreign)
        if (name.starts_with(prefix)) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "profiles-v1.aicontext.tmp-0123456789abcdef"));
    EXPECT_EQ(readBytes(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder / link));
}

TEST_F(ContextProfileStoreTest, ClosingTheStoreFinishesItsQueuedWrites) {
    ASSERT_TRUE(load());
    const ContextProfile a = makeProfile("A");
    bool called = false;
    store->saveAsync(a, [&](Result) { called = true; });
    store.reset();
    executor.runAll();
    EXPECT_FALSE(called);
    EXPECT_EQ(onDisk(), std::vector<ContextProfile>{a});
}

namespace {

// Counts what the jobs queued at close left behind: each completion holds one, and a dropped
// job drops its completion.
struct DropCount {
    std::mutex mutex;
    std::condition_variable changed;
    int dropped = 0;
};
struct Sentinel {
    std::shared_ptr<DropCount> count;
    ~Sentinel() {
        std::lock_guard lock(count->mutex);
        ++count->dropped;
        count->changed.notify_all();
    }
};

}  // namespace

// Quitting waits for the job in progress, not for the queue behind it: queued loads are dropped
// and of the queued changes only the newest is written, which leaves the file as the user left it.
TEST_F(ContextProfileStoreTest, ClosingWaitsOnlyForTheJobInProgressAndTheNewestChange) {
    const ContextProfile a = makeProfile("A"), b = makeProfile("B"), c = makeProfile("C");
    ASSERT_TRUE(load());
    ASSERT_TRUE(save(a));
    auto drops = std::make_shared<DropCount>();
    // A keyring whose next read, once held, waits until 4 queued jobs were dropped (or a
    // generous bound passed) before it goes on.
    auto held = std::make_shared<InMemorySecureStore>(keys);
    struct Hold {
        std::atomic<bool> armed = false;
        bool entered = false;                    // under the drop count's mutex
        std::optional<int> droppedWhenReleased;  // written by the held read, read after it ended
    };
    auto hold = std::make_shared<Hold>();
    held->onCall = [hold, drops](InMemorySecureStore::Call call, const std::string&) {
        if (call != InMemorySecureStore::Call::read || !hold->armed.exchange(false)) return;
        std::unique_lock lock(drops->mutex);
        hold->entered = true;
        drops->changed.notify_all();
        drops->changed.wait_for(lock, std::chrono::seconds(60), [&] { return drops->dropped >= 4; });
        hold->droppedWhenReleased = drops->dropped;
    };
    store = makeStore(held);
    ASSERT_TRUE(load());
    const int readsBefore = held->reads();

    hold->armed = true;
    store->loadAsync();  // in progress: held in its key read
    {
        std::unique_lock lock(drops->mutex);
        ASSERT_TRUE(drops->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->entered; }));
    }
    const auto completion = [&] { return [s = std::shared_ptr<Sentinel>(new Sentinel{drops})](Result) {}; };
    store->loadAsync(completion());
    store->saveAsync(b, completion());
    store->loadAsync(completion());
    store->saveAsync(c, completion());
    store->saveAsync(makeProfile("D"), [](Result) {});  // the newest change

    std::thread closing([&] { store.reset(); });
    closing.join();
    EXPECT_EQ(hold->droppedWhenReleased, 4);
    EXPECT_EQ(held->reads() - readsBefore, 2);  // the held load and the newest change's write
    const auto stored = onDisk();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], a);
    EXPECT_EQ(stored[1], b);
    EXPECT_EQ(stored[2], c);
}
