#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Foundation/Url.h"
#include "Core/Platform/ExternalLink.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/QuickBar/QuickBarPorts.h"

namespace penwise {

// The quick bar's views read the model directly and, through this object, what the model does
// not hold itself: the sign-in state, the account, the dictation meter and the saved profiles,
// and the texts and rules worked out from them (the sign-in row's own texts are the model's
// sign-in form's). It keeps no state of its own.
// Each group of properties has its own change signal, raised only by the sources it reads, so a
// keystroke or a level of the dictation meter re-reads only what depends on it.
class QuickBarPresentation final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's presentation is built by the application.")
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    // sign-in
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signInChanged)
    // cards
    Q_PROPERTY(bool resultShown READ resultShown NOTIFY cardsChanged)
    Q_PROPERTY(QString issueSymbol READ issueSymbol NOTIFY cardsChanged)
    Q_PROPERTY(bool issueAccent READ issueAccent NOTIFY cardsChanged)
    Q_PROPERTY(QString issueMessage READ issueMessage NOTIFY cardsChanged)
    Q_PROPERTY(QString issueActionTitle READ issueActionTitle NOTIFY cardsChanged)
    Q_PROPERTY(bool issueActionProminent READ issueActionProminent NOTIFY cardsChanged)
    Q_PROPERTY(QString balanceCaption READ balanceCaption NOTIFY cardsChanged)
    Q_PROPERTY(QString consentBody READ consentBody NOTIFY cardsChanged)
    Q_PROPERTY(QString privacyURL READ privacyURL NOTIFY cardsChanged)
    Q_PROPERTY(QString termsURL READ termsURL NOTIFY cardsChanged)
    Q_PROPERTY(bool consentSaving READ consentSaving NOTIFY cardsChanged)
    Q_PROPERTY(QString consentError READ consentError NOTIFY cardsChanged)
    // rows
    Q_PROPERTY(QString voicePhase READ voicePhase NOTIFY voicePhaseChanged)
    Q_PROPERTY(QVariantList levels READ levels NOTIFY meterChanged)
    Q_PROPERTY(QString clockText READ clockText NOTIFY meterChanged)
    Q_PROPERTY(QString copiedPreview READ copiedPreview NOTIFY modeChanged)
    Q_PROPERTY(bool draftCounterShown READ draftCounterShown NOTIFY draftCounterChanged)
    // context editor
    Q_PROPERTY(int instructionsCount READ instructionsCount NOTIFY instructionsCountChanged)
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(bool hasSelectedProfile READ hasSelectedProfile NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(bool canSaveProfile READ canSaveProfile NOTIFY editingChanged)
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool canAttach READ canAttach NOTIFY attachmentsChanged)

public:
    struct Parts {
        QuickBarModel& model;
        AuthSession& auth;
        AccountStore& account;
        quickbar::Dictation& voice;
        ContextProfileStore& profiles;
        Url pricingURL;  // the web pricing page, for the limit issue's plans button
        LinkRule links;  // which of the service's links are shown (exactly those that open)
    };

    // The counter of the custom instructions appears above this many characters.
    static constexpr int instructionsCounterFrom = 900;

    explicit QuickBarPresentation(Parts parts, QObject* parent = nullptr);

    QString phase() const;
    QString mode() const;

    bool signedIn() const { return auth_.isSignedIn(); }

    bool resultShown() const;
    QString issueSymbol() const;
    bool issueAccent() const;
    QString issueMessage() const;
    QString issueActionTitle() const;
    bool issueActionProminent() const;
    QString balanceCaption() const;
    QString consentBody() const;
    QString privacyURL() const;
    QString termsURL() const;
    bool consentSaving() const { return account_.isConsentSaving(); }
    QString consentError() const;

    QString voicePhase() const;
    QVariantList levels() const;
    QString clockText() const;
    QString copiedPreview() const;
    bool draftCounterShown() const;

    int instructionsCount() const;
    QVariantList profiles() const;
    bool hasSelectedProfile() const { return model_.editor().selectedProfile() != nullptr; }
    QVariantMap editing() const;
    bool canSaveProfile() const;
    QVariantList attachments() const;
    bool canAttach() const;

    // The issue card's button.
    Q_INVOKABLE void performIssueAction();
    Q_INVOKABLE void cancelProfileEdit();
    Q_INVOKABLE void newProfile();

signals:
    void phaseChanged();
    void modeChanged();
    void signInChanged();
    void cardsChanged();
    void voicePhaseChanged();
    void meterChanged();
    void draftCounterChanged();
    void instructionsCountChanged();
    void profilesChanged();
    void selectionChanged();
    void editingChanged();
    void attachmentsChanged();

private:
    QuickBarModel& model_;
    AuthSession& auth_;
    AccountStore& account_;
    quickbar::Dictation& voice_;
    ContextProfileStore& profiles_;
    Url pricingURL_;
    LinkRule links_;
};

}  // namespace penwise
