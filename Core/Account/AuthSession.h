#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Core/Account/AuthError.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Foundation/Clock.h"
#include "Core/Service/AccountRecords.h"

namespace penwise {

class APIClient;

// The sign-in state of the application: signing in with an e-mail address and a one-time
// code that the service mails, and signing out. Lives on the main thread; the service is
// called on worker threads and each outcome is applied back on the executor. Failures end
// up in `lastError`, never thrown. A setter given an equal value stores it and emits nothing.
class AuthSession final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)

public:
    // A mailed code that is awaited.
    struct Challenge {
        std::string email;        // the address, trimmed, as it was requested
        std::string maskedEmail;  // the service's masked form, for display
        std::int64_t codeLength;
        Date resendAvailableAt;  // from when another code may be asked for
        bool operator==(const Challenge&) const = default;
    };

    struct AwaitingCode {
        Challenge challenge;
        bool operator==(const AwaitingCode&) const = default;
    };
    struct SignedIn {
        std::optional<std::string> email;
        bool operator==(const SignedIn&) const = default;
    };
    struct SignedOut {
        bool operator==(const SignedOut&) const = default;
    };
    using State = std::variant<AwaitingCode, SignedIn, SignedOut>;

    // Given the account that the sign-in answer carried; the session's tokens stay in the client.
    using SignedInCallback = std::function<void(const MeResponse&)>;
    using SignedOutCallback = std::function<void()>;

    // Signed in with `restoredEmail` when a session is stored, else signed out.
    AuthSession(std::shared_ptr<APIClient> client, Executor& executor, const Clock& clock,
                std::optional<std::string> restoredEmail, bool isSignedIn, QObject* parent = nullptr);
    ~AuthSession() override;

    const State& state() const { return state_; }
    bool isSignedIn() const { return std::holds_alternative<SignedIn>(state_); }
    bool isWorking() const { return isWorking_; }
    const std::optional<AuthError>& lastError() const { return lastError_; }
    const std::string& lastEmail() const { return lastEmail_; }

    void setOnSignedIn(SignedInCallback callback);
    void setOnSignedOut(SignedOutCallback callback);

    // Asks the service to mail a code to `email` (trimmed). An address without "@" or longer
    // than 254 characters is refused with `invalidEmail` before any request.
    void requestCode(std::string_view email);
    // Asks again for the pending challenge's address; nothing when no code is awaited.
    void resendCode();
    // Checks the digits of `code` (everything but ASCII digits is dropped) with the service.
    // `done` receives true when the user is now signed in.
    void verify(std::string_view code, std::function<void(bool)> done = {});
    // Abandons the pending challenge; no sign-out callback.
    void useAnotherEmail();
    void clearError();
    // Tells the service (errors ignored), drops the stored session and ends signed out.
    void signOut(std::function<void()> done = {});
    // The session ended elsewhere: return to signed out, calling `onSignedOut` once.
    void sessionEnded();
    // A stored session read after construction: signed out becomes signed in with `email`,
    // without `onSignedIn` (nothing was signed in now); any other state stays.
    void sessionRestored(std::optional<std::string> email);

signals:
    void stateChanged();
    void isWorkingChanged();
    void lastErrorChanged();
    void lastEmailChanged();
    void callbacksChanged();

private:
    void setState(State state);
    void setWorking(bool working);
    void setLastError(std::optional<AuthError> error);
    void setLastEmail(std::string email);
    void sendCodeRequest(std::string email);

    template <class Work, class Done>
    void run(Work work, Done done);

    std::shared_ptr<APIClient> client_;
    Executor& executor_;
    const Clock& clock_;
    State state_;
    bool isWorking_ = false;
    std::optional<AuthError> lastError_;
    std::string lastEmail_;
    SignedInCallback onSignedIn_;
    SignedOutCallback onSignedOut_;
    // Calls in flight; each removes itself when its outcome has been applied.
    std::map<std::uint64_t, BackgroundTask> tasks_;
    std::uint64_t nextTask_ = 0;
};

}  // namespace penwise
