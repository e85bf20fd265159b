#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Async/SerialQueue.h"
#include "Core/Context/ContextProfile.h"
#include "Core/Context/ContextProfileFile.h"
#include "Core/Platform/SecureStore.h"

namespace penwise {

// The user's saved context profiles, as the interface sees them, kept in the encrypted
// profile file. Lives on the main thread; all file and key work runs on one worker thread,
// the file's only writer, in the order the operations were started, and each result comes
// back through the executor. There are no synchronous operations: a second writer could
// create a second key and seal the file under a key that is then overwritten.
//
// Changes are refused (ContextStorageError::invalidStorage) until a load has been applied:
// a list the store has not read must never replace the file. After a later load fails,
// writes stay refused until a load succeeds again.
class ContextProfileStore final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(ContextProfileResult<void>)>;

    // `directory`: the folder of the profile file; absent: ContextProfileFile::defaultDirectory().
    // Touches no file, folder or key item.
    ContextProfileStore(std::shared_ptr<SecureStore> store, std::optional<std::filesystem::path> directory,
                        Executor& executor, QObject* parent = nullptr);
    // Finishes the file work in progress and the newest queued change (a write or the removal
    // of everything), which leaves the file as the last change left it; queued loads and older
    // queued changes are dropped, and so are completions that were still due.
    ~ContextProfileStore() override;

    // The saved profiles in file order.
    const std::vector<ContextProfile>& profiles() const { return profiles_; }

    // Each completion runs on the executor, once. None of them reports progress.
    void loadAsync(Completion done = {});
    void saveAsync(ContextProfile profile, Completion done = {});
    void removeAsync(Uuid id, Completion done = {});
    void removeAttachmentAsync(Uuid profileID, Uuid attachmentID, Completion done = {});
    void removeAllAsync(Completion done = {});

signals:
    void profilesChanged();

private:
    struct Worker;

    void setProfiles(std::vector<ContextProfile> profiles);
    ContextProfileResult<std::vector<ContextProfile>> upserting(const ContextProfile& profile) const;
    std::vector<ContextProfile> removing(const Uuid& id) const;
    void persist(std::vector<ContextProfile> profiles, Completion done);
    void complete(Completion done, ContextProfileResult<void> result);
    template <class Work, class Done>
    void onWorker(Work work, Done done, SerialQueue::AtClose atClose);

    std::vector<ContextProfile> profiles_;
    std::int64_t revision_ = 0;
    bool loaded_ = false;  // a load was applied: changes are based on what the file held
    Executor& executor_;
    Lifetime lifetime_;               // results of the worker's jobs are dropped once the store is gone
    std::unique_ptr<Worker> worker_;  // last: destroyed first, finishing its job in progress
};

}  // namespace penwise
