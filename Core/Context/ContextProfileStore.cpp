/*
 * Keeps the profile list in memory and mirrors it to the encrypted file through one worker thread.
 * A save or removal builds a whole new list from the current one, shows it at once and queues the
 * write; if that write fails, the earlier list comes back unless a newer change has started.
 * `revision_` counts the changes started, which lets a late result see that it is outdated. No
 * list is written until a load has been applied or a removal of everything has succeeded.
 */
#include "Core/Context/ContextProfileStore.h"

#include <algorithm>

#include "Core/Async/SerialQueue.h"

namespace penwise {
namespace {

std::unexpected<ContextProfileStoreError> fail(ContextProfileStoreError error) {
    return std::unexpected(std::move(error));
}

}  // namespace

// Closing finishes the job in progress and only the newest of the changes still queued: each
// write holds the whole list, so the last one leaves the file as the user left it. Queued reads
// are dropped: nobody takes their results.
struct ContextProfileStore::Worker {
    explicit Worker(ContextProfileFile files) : files(std::move(files)) {}
    ContextProfileFile files;  // touched on the queue's thread only
    SerialQueue queue;         // last: its thread stops before `files` goes
};

ContextProfileStore::ContextProfileStore(std::shared_ptr<SecureStore> store,
                                         std::optional<std::filesystem::path> directory, Executor& executor,
                                         QObject* parent)
    : QObject(parent),
      executor_(executor),
      worker_(std::make_unique<Worker>(ContextProfileFile(
          std::move(store), directory ? std::move(*directory)
                                      : ContextProfileFile::defaultDirectory().value_or(std::filesystem::path())))) {}

// Stops the worker while the other members still exist, since the job in progress may yet post its
// result to the executor.
ContextProfileStore::~ContextProfileStore() { worker_.reset(); }

// The new list is in place before the signal goes out, so a slot that calls profiles() sees it. An
// equal list emits nothing.
void ContextProfileStore::setProfiles(std::vector<ContextProfile> profiles) {
    const bool changed = profiles != profiles_;
    profiles_ = std::move(profiles);
    if (changed) emit profilesChanged();
}

// Runs work(files) on the worker thread, then done(result) on the executor while the store lives.
template <class Work, class Done>
void ContextProfileStore::onWorker(Work work, Done done, SerialQueue::AtClose atClose) {
    // `work` runs on the worker thread and must not touch the store's members; `done` may, because
    // the guard drops it once the store is gone.
    worker_->queue.enqueue(
        [files = &worker_->files, &executor = executor_, guard = lifetime_.guard(), work = std::move(work),
         done = std::move(done)]() mutable {
            auto result = work(*files);
            executor.post(guard.bind(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); }));
        },
        atClose);
}

// Answers a request that ends without a worker job, by the same executor route as a job's result.
void ContextProfileStore::complete(Completion done, ContextProfileResult<void> result) {
    if (!done) return;
    executor_.post(lifetime_.bind([done = std::move(done), result = std::move(result)] { done(result); }));
}

void ContextProfileStore::loadAsync(Completion done) {
    const auto start = revision_;
    onWorker([](const ContextProfileFile& files) { return files.read(); },
             [this, start, done = std::move(done)](ContextProfileResult<std::vector<ContextProfile>> read) {
                 // If a load starts at revision 4 and a removal of everything raises it to 5, the
                 // list read is discarded, yet `done` still reports success.
                 if (read && revision_ == start) {
                     setProfiles(std::move(*read));
                     loaded_ = true;
                 }
                 // A change started during the read wins; it was made on a loaded list, or refused.
                 if (done) done(read ? ContextProfileResult<void>() : fail(read.error()));
             },
             SerialQueue::AtClose::drop);
}

// Works on a copy, so a refused profile leaves the shown list untouched. A known id keeps its
// place in the order; a new one goes to the end.
ContextProfileResult<std::vector<ContextProfile>> ContextProfileStore::upserting(const ContextProfile& profile) const {
    if (auto valid = profile.validate(); !valid) return fail(valid.error());
    auto list = profiles_;
    auto same = std::find_if(list.begin(), list.end(), [&](const ContextProfile& p) { return p.id == profile.id; });
    if (same != list.end())
        *same = profile;
    else
        list.push_back(profile);
    // Checked after the merge, so that replacing a profile in an exactly full list still passes.
    if (list.size() > ContextProfile::maximumProfiles) return fail(ContextStorageError::tooLarge);
    return list;
}

std::vector<ContextProfile> ContextProfileStore::removing(const Uuid& id) const {
    std::vector<ContextProfile> list;
    std::copy_if(profiles_.begin(), profiles_.end(), std::back_inserter(list),
                 [&](const ContextProfile& p) { return p.id != id; });
    return list;
}

void ContextProfileStore::persist(std::vector<ContextProfile> profiles, Completion done) {
    // Refused before `revision_` moves, so a load still under way can be applied.
    if (!loaded_) return complete(std::move(done), fail(ContextStorageError::invalidStorage));
    auto previous = profiles_;
    const auto token = ++revision_;
    setProfiles(profiles);
    onWorker([profiles = std::move(profiles)](const ContextProfileFile& files) { return files.write(profiles); },
             [this, token, previous = std::move(previous), done = std::move(done)](ContextProfileResult<void> written) {
                 // Undoes only the newest change: if write 7 fails after change 8 has started, the
                 // list of 8 stays.
                 if (!written && revision_ == token) setProfiles(previous);
                 if (done) done(written);
             },
             SerialQueue::AtClose::lastOnly);
}

void ContextProfileStore::saveAsync(ContextProfile profile, Completion done) {
    auto list = upserting(profile);
    if (!list) return complete(std::move(done), fail(list.error()));
    persist(std::move(*list), std::move(done));
}

void ContextProfileStore::removeAsync(Uuid id, Completion done) { persist(removing(id), std::move(done)); }

void ContextProfileStore::removeAttachmentAsync(Uuid profileID, Uuid attachmentID, Completion done) {
    auto found =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const ContextProfile& p) { return p.id == profileID; });
    if (found == profiles_.end()) return complete(std::move(done), {});
    // Edited as a copy: setProfiles must still find the old list in place to notice the change,
    // and persist to be able to restore it.
    ContextProfile copy = *found;
    std::erase_if(copy.attachments, [&](const ContextAttachment& a) { return a.id == attachmentID; });
    saveAsync(std::move(copy), std::move(done));
}

void ContextProfileStore::removeAllAsync(Completion done) {
    auto previous = profiles_;
    // Needs no earlier load, as no stored list has to be preserved. The new revision keeps a load
    // already queued from bringing the old profiles back.
    const auto token = ++revision_;
    setProfiles({});
    onWorker([](const ContextProfileFile& files) { return files.removeAll(); },
             [this, token, previous = std::move(previous), done = std::move(done)](ContextProfileResult<void> removed) {
                 if (removed) loaded_ = true;  // the file is gone: the empty list is what it holds
                 if (!removed && revision_ == token) setProfiles(previous);
                 if (done) done(removed);
             },
             SerialQueue::AtClose::lastOnly);
}

}  // namespace penwise
