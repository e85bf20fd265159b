/*
 * Runs a reply request in up to two background steps. With a profile in the snapshot, a retrieval
 * picks the context first and its result is added to the options; without one, the service is
 * called at once. Retrievals are kept in a collection outside the request, whereas the service
 * call belongs to the request and ends with it.
 */
#include "UI/QuickBar/ReplyRequest.h"

#include <utility>

#include "Core/Context/ContextRetriever.h"

namespace penwise {

void ReplyRequest::Retrievals::start(Executor& executor, ContextProfile profile, std::string query,
                                     std::function<void(std::optional<DesktopGenerationContext>)> deliver) {
    // Ids are not reused, so a finished retrieval removes its own entry only.
    const std::uint64_t id = next_++;
    // The worker owns the profile and the query. It ignores the stop token, as a retrieval runs to
    // its end.
    auto retrieve = [profile = std::move(profile), query = std::move(query)](std::stop_token) {
        return ContextRetriever::context(&profile, query, contextBudget);
    };
    // Runs on the executor once the retrieval has ended, unless these retrievals are gone.
    auto ended = [this, id, deliver = std::move(deliver)](std::optional<DesktopGenerationContext> context) {
        // Removed before delivery, so empty() no longer counts this retrieval when `deliver` runs.
        tasks_.erase(id);
        deliver(std::move(context));
    };
    tasks_.emplace(id, BackgroundTask::start(executor, std::move(retrieve), std::move(ended)));
}

ReplyRequest::ReplyRequest(Input input, std::optional<std::string> inputLanguage, std::shared_ptr<Generating> generator,
                           Executor& executor, Retrievals& retrievals, Done done)
    : input_(std::move(input)),
      inputLanguage_(std::move(inputLanguage)),
      generator_(std::move(generator)),
      executor_(executor),
      done_(std::move(done)) {
    if (!input_.snapshot.profile) {
        call(input_.snapshot.options);
        return;
    }
    retrievals.start(executor_, *input_.snapshot.profile, input_.snapshot.query,
                     lifetime_.bind([this](std::optional<DesktopGenerationContext> context) {
                         // Works on a copy, leaving the snapshot in input() unchanged. If no
                         // context was found, the service is still called, with an empty context.
                         GenerationOptions options = input_.snapshot.options;
                         options.context = std::move(context);
                         call(std::move(options));
                     }));
}

void ReplyRequest::call(GenerationOptions options) {
    // Everything is copied into the closure, so the worker never reads the request, which may be
    // destroyed meanwhile. The string views below point into these copies and stay valid for the
    // whole call.
    auto work = [generator = generator_, input = input_, options = std::move(options),
                 inputLanguage = inputLanguage_](std::stop_token stop) -> GenerationOutcome {
        std::optional<std::string_view> language;
        if (inputLanguage) language = *inputLanguage;
        if (input.kind == Input::Kind::compose)
            return generator->compose(input.instruction, input.regenerate, language, input.key, options, stop);
        std::optional<std::string_view> instruction;
        if (input.replyInstruction) instruction = *input.replyInstruction;
        return generator->reply(input.source, input.recipient, instruction, language, input.key, options, stop);
    };
    // `done` may destroy the request, so it is taken out of it before it runs.
    auto answered = [this](GenerationOutcome outcome) {
        Done done = std::move(done_);
        done(std::move(outcome));
    };
    work_ = BackgroundTask::start(executor_, std::move(work), std::move(answered));
}

}  // namespace penwise
