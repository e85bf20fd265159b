#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Context/ContextProfile.h"
#include "Core/Generation/Generating.h"
#include "Core/Generation/GenerationOptions.h"
#include "UI/QuickBar/QuickBarPorts.h"

namespace penwise {

// One request of the quick bar, from its snapshot to the service's answer: the context is
// chosen from the snapshot's profile on a worker thread, then the service is called on
// another, and the outcome is handed to `done` on the executor.
//
// Destroying the request cancels it: the service call is asked to stop and no outcome, late or
// not, reaches `done`. The context retrieval cannot be interrupted, so it is left to finish on
// its worker thread: it holds a copy of what it reads, never the request, and its value is
// dropped. The `Retrievals` it ran in keep it until then, so that their owner counts it as work
// in flight.
class ReplyRequest {
public:
    // What a request carries besides its texts.
    struct ContextSnapshot {
        GenerationOptions options;
        std::optional<ContextProfile> profile;  // the context is chosen from it when the request runs
        std::string query;
    };

    // What is sent: the texts, the recipient and the snapshot.
    struct Input {
        enum class Kind { compose, reply };
        Kind kind = Kind::compose;
        std::string instruction;  // compose: the instruction
        bool regenerate = false;  // compose
        std::string source;       // reply: the message to answer
        Recipient recipient = Recipient::client;
        std::optional<std::string> replyInstruction;  // reply: absent when empty
        std::optional<quickbar::CopiedText> copied;   // reply to a copy: the copy it answers
        std::string key;                              // idempotency key
        ContextSnapshot snapshot;
    };

    // The context retrievals still running, of live requests and of dropped ones. Used on the
    // executor's thread; destroying it drops every value still to come.
    class Retrievals {
    public:
        Retrievals() = default;
        Retrievals(const Retrievals&) = delete;
        Retrievals& operator=(const Retrievals&) = delete;
        bool empty() const { return tasks_.empty(); }

    private:
        friend class ReplyRequest;
        void start(Executor& executor, ContextProfile profile, std::string query,
                   std::function<void(std::optional<DesktopGenerationContext>)> deliver);

        std::map<std::uint64_t, BackgroundTask> tasks_;
        std::uint64_t next_ = 0;
    };

    // Receives the outcome; it may destroy the request.
    using Done = std::function<void(GenerationOutcome)>;

    // The characters of context that one request may carry.
    static constexpr std::int64_t contextBudget = 4000;

    // Starts the request. `executor` and `retrievals` must outlive it; `generator` is shared with
    // the worker that calls it.
    ReplyRequest(Input input, std::optional<std::string> inputLanguage, std::shared_ptr<Generating> generator,
                 Executor& executor, Retrievals& retrievals, Done done);
    ~ReplyRequest() = default;  // cancels: the members go, the service call is stopped
    ReplyRequest(const ReplyRequest&) = delete;
    ReplyRequest& operator=(const ReplyRequest&) = delete;

    const Input& input() const { return input_; }

private:
    void call(GenerationOptions options);

    Input input_;
    std::optional<std::string> inputLanguage_;
    std::shared_ptr<Generating> generator_;
    Executor& executor_;
    Done done_;
    BackgroundTask work_;  // the service call
    Lifetime lifetime_;    // ends first: a retrieval's value arriving later finds the request gone
};

}  // namespace penwise
