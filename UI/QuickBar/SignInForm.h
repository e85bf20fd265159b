#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "Core/Account/AuthSession.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Foundation/Clock.h"

namespace penwise {

// The quick bar's sign-in form: the e-mail and code fields and what the sign-in row does with
// them. The sign-in state is the AuthSession's; the form keeps the typed texts, keeps only the
// digits of a code as it is typed and verifies a complete code once, and redraws the resend
// countdown once a second on the executor while a code is awaited. Lives on the main thread;
// its calls to the session run on the executor (a field is read when the call runs).
class SignInForm final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar model owns its sign-in form.")
    Q_PROPERTY(QString emailInput READ emailInput WRITE setEmailInput NOTIFY emailInputChanged)
    Q_PROPERTY(QString codeInput READ codeInput WRITE setCodeInput NOTIFY codeInputChanged)
    Q_PROPERTY(bool awaitingCode READ awaitingCode NOTIFY stateChanged)
    Q_PROPERTY(QString maskedEmail READ maskedEmail NOTIFY stateChanged)
    Q_PROPERTY(bool authWorking READ authWorking NOTIFY stateChanged)
    // The line under the field: a hint, or the last sign-in failure.
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY stateChanged)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY resendChanged)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY resendChanged)

public:
    // Everything given must outlive the form.
    SignInForm(AuthSession& auth, const Clock& clock, Executor& executor, QObject* parent = nullptr);
    ~SignInForm() override;

    QString emailInput() const { return emailInput_; }
    void setEmailInput(const QString& value);
    QString codeInput() const { return codeInput_; }
    // Every change runs the code filter while a code is awaited.
    void setCodeInput(const QString& value);

    bool awaitingCode() const;
    QString maskedEmail() const;
    bool authWorking() const { return auth_.isWorking(); }
    QString message() const;
    bool messageIsError() const { return auth_.lastError().has_value(); }
    // Whole seconds until a resend is allowed (rounded up), 0 when no code is awaited.
    std::int64_t resendSeconds() const;
    QString resendLabel() const;
    bool resendEnabled() const { return resendSeconds() <= 0 && !auth_.isWorking(); }

    // Asks for a code for the e-mail field's text.
    Q_INVOKABLE void submitEmail();
    // Verifies the code field's text, once per code; a successful one empties the field.
    Q_INVOKABLE void submitCode();
    Q_INVOKABLE void resendCode();
    // Drops the pending code and returns to the e-mail field, which keeps its text.
    Q_INVOKABLE void useAnotherEmail();

    // True while a verification the form sent has not been answered.
    bool isBusy() const { return pendingVerifications_ > 0; }

signals:
    void emailInputChanged();
    void codeInputChanged();
    // The session's state, its work or its last failure changed.
    void stateChanged();
    void resendChanged();
    // The keyboard focus belongs in the row's field again (after a sign-in, or back to the e-mail).
    void focusRequested();

private:
    void later(std::function<void()> fn);
    void scheduleTick();
    // Keeps the code's digits, up to its length; verifies a complete code.
    void filterCodeInput();

    AuthSession& auth_;
    const Clock& clock_;
    Executor& executor_;
    QString emailInput_, codeInput_;
    // The code last sent for verification: the field's own completion and Return must not send
    // one code twice. Cleared when the service refuses it, so that Return can try it again.
    QString submittedCode_;
    int pendingVerifications_ = 0;
    Executor::Handle tick_;
    bool ticking_ = false;
    Lifetime lifetime_;  // silences calls and answers still on their way when the form goes
};

}  // namespace penwise
