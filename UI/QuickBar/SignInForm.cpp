/*
 * Drives the sign-in row on top of the authentication session: it holds the typed email and code,
 * derives the texts from the session's state and passes the user's actions on. Session signals are
 * forwarded as the form's own. A typed code passes through a filter that submits it once it is
 * complete, and a one-second tick refreshes the resend countdown while a code is awaited.
 */
#include "UI/QuickBar/SignInForm.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <climits>
#include <variant>

#include "UI/NotifyingAssign.h"
#include "UI/QuickBar/QuickBarTexts.h"

namespace penwise {

SignInForm::SignInForm(AuthSession& auth, const Clock& clock, Executor& executor, QObject* parent)
    : QObject(parent), auth_(auth), clock_(clock), executor_(executor) {
    connect(&auth_, &AuthSession::stateChanged, this, [this] {
        scheduleTick();
        emit stateChanged();
        emit resendChanged();
    });
    connect(&auth_, &AuthSession::isWorkingChanged, this, [this] {
        emit stateChanged();
        emit resendChanged();
    });
    connect(&auth_, &AuthSession::lastErrorChanged, this, &SignInForm::stateChanged);
    connect(this, &SignInForm::codeInputChanged, this, &SignInForm::filterCodeInput);
    // The session may already be awaiting a code when the form is created, and no state change
    // would then start the countdown.
    scheduleTick();
}

SignInForm::~SignInForm() { tick_.cancel(); }

// Queues a step on the executor instead of running it inside the caller. The step is bound to the
// form's lifetime and reads the fields when it runs, not when it was queued.
void SignInForm::later(std::function<void()> fn) { executor_.post(lifetime_.bind(std::move(fn))); }

void SignInForm::setEmailInput(const QString& value) {
    assignAndNotify(this, emailInput_, value, &SignInForm::emailInputChanged);
}

void SignInForm::setCodeInput(const QString& value) {
    assignAndNotify(this, codeInput_, value, &SignInForm::codeInputChanged);
}

bool SignInForm::awaitingCode() const { return std::holds_alternative<AuthSession::AwaitingCode>(auth_.state()); }

QString SignInForm::maskedEmail() const {
    if (const auto* awaiting = std::get_if<AuthSession::AwaitingCode>(&auth_.state()))
        return QString::fromStdString(awaiting->challenge.maskedEmail);
    return {};
}

QString SignInForm::message() const {
    // An error takes the place of the hint until the session clears it.
    if (auth_.lastError()) return quickbar::signInErrorMessage(*auth_.lastError());
    return awaitingCode() ? qtTrId("signin.code.hint") : qtTrId("signin.hint");
}

std::int64_t SignInForm::resendSeconds() const {
    if (const auto* awaiting = std::get_if<AuthSession::AwaitingCode>(&auth_.state()))
        return quickbar::secondsUntil(awaiting->challenge.resendAvailableAt, clock_.now());
    return 0;
}

QString SignInForm::resendLabel() const {
    const std::int64_t s = resendSeconds();
    // Seconds are rounded up, so 0.4 s left still shows a wait of 1; the plain label appears only
    // at zero.
    if (s < 1) return qtTrId("signin.resend");
    // The translation's count is an int, so a larger wait is capped rather than wrapped.
    return qtTrId("signin.resend.wait", static_cast<int>(std::min<std::int64_t>(s, INT_MAX)));
}

// The resend countdown is redrawn once a second while a code is awaited.
void SignInForm::scheduleTick() {
    if (!awaitingCode()) {
        tick_.cancel();
        ticking_ = false;
        return;
    }
    // Called on every state change, so a tick already waiting must not be joined by a second one.
    if (ticking_) return;
    ticking_ = true;
    tick_ = executor_.postAfter(std::chrono::seconds(1), lifetime_.bind([this] {
        // Cleared before scheduleTick(), which would otherwise return early and stop the countdown
        // after one tick.
        ticking_ = false;
        emit resendChanged();
        scheduleTick();
    }));
}

void SignInForm::submitEmail() {
    later([this] { auth_.requestCode(emailInput_.toStdString()); });
}

void SignInForm::submitCode() {
    later([this] {
        // One verification per code, never while one runs and only while a code is awaited.
        if (auth_.isWorking() || !awaitingCode()) return;
        // Filtering and an explicit submit can both queue the same code; the second finds it
        // already submitted. An empty field equals the initial empty value and is not sent either.
        if (codeInput_ == submittedCode_) return;
        submittedCode_ = codeInput_;
        ++pendingVerifications_;
        // The answer may come after the form is gone, so the guard is checked before any member is
        // touched.
        const auto alive = lifetime_.guard();
        auth_.verify(codeInput_.toStdString(), [this, alive](bool signedIn) {
            if (!alive.alive()) return;
            --pendingVerifications_;
            if (!signedIn) {
                // Forgetting the failed code lets the user submit the same one again.
                submittedCode_.clear();
                return;
            }
            setCodeInput({});
            emit focusRequested();
        });
    });
}

void SignInForm::resendCode() {
    later([this] { auth_.resendCode(); });
}

void SignInForm::useAnotherEmail() {
    setCodeInput({});
    auth_.useAnotherEmail();
    emit focusRequested();
}

// Runs on each change of the code field. With a code length of 6, "12-34 56" is cleaned to
// "123456" and assigned, which brings a second pass; that one finds nothing to clean, counts 6
// digits and submits. A shorter code just waits for more input.
void SignInForm::filterCodeInput() {
    const auto* awaiting = std::get_if<AuthSession::AwaitingCode>(&auth_.state());
    if (!awaiting) return;
    // A copy, since setCodeInput() below changes the field.
    const QString value = codeInput_;
    const QString cleaned = quickbar::filterCode(value, awaiting->challenge.codeLength);
    if (cleaned != value) {
        // The cleaned value is a change of its own, which verifies it when it is complete.
        setCodeInput(cleaned);
        return;
    }
    if (cleaned.size() == awaiting->challenge.codeLength && !auth_.isWorking()) submitCode();
}

}  // namespace penwise
