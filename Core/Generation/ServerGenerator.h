#pragma once

#include <memory>

#include "Core/Generation/Generating.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Service/APIClient.h"

namespace penwise {

// Asks the service for text: replies go to "/api/v1/ai/reply", new messages to
// "/api/v1/ai/compose", authenticated, with the caller's idempotency key and a 45 s time-out.
// Immutable and stateless between calls; safe to call from several threads at once.
class ServerGenerator final : public Generating {
public:
    static constexpr double requestTimeout = 45;

    ServerGenerator(std::shared_ptr<APIClient> client, AppConfiguration configuration);

    const std::shared_ptr<APIClient>& client() const { return client_; }
    const AppConfiguration& configuration() const { return configuration_; }

    GenerationOutcome reply(std::string_view source, Recipient recipient, std::optional<std::string_view> instruction,
                            std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                            std::stop_token stop) override;
    GenerationOutcome compose(std::string_view instruction, bool regenerate,
                              std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                              std::stop_token stop) override;
    // Options outside their limits fail with `server` before anything is sent.
    GenerationOutcome reply(std::string_view source, Recipient recipient, std::optional<std::string_view> instruction,
                            std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                            const GenerationOptions& options, std::stop_token stop) override;
    GenerationOutcome compose(std::string_view instruction, bool regenerate,
                              std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                              const GenerationOptions& options, std::stop_token stop) override;

private:
    GenerationOutcome sendReply(std::string_view source, Recipient recipient,
                                std::optional<std::string_view> instruction,
                                std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                const GenerationOptions* options, std::stop_token stop);
    GenerationOutcome sendCompose(std::string_view instruction, bool regenerate,
                                  std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                  const GenerationOptions* options, std::stop_token stop);

    std::shared_ptr<APIClient> client_;
    AppConfiguration configuration_;
};

}  // namespace penwise
