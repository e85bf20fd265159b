<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="bar.context.load_failed">
        <source>Couldn't load your profiles.</source>
        <translation>Couldn't load your profiles.</translation>
    </message>
    <message id="bar.context.save_failed">
        <source>Couldn't save the changes.</source>
        <translation>Couldn't save the changes.</translation>
    </message>
    <message id="bar.context.import_failed">
        <source>Couldn't read this document.</source>
        <translation>Couldn't read this document.</translation>
    </message>
    <message id="issue.source_too_long" numerus="yes">
        <source>The message is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>The message is too long. The limit is %n character.</numerusform>
            <numerusform>The message is too long. The limit is %n characters.</numerusform>
        </translation>
    </message>
    <message id="issue.instruction_too_long" numerus="yes">
        <source>The instruction is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>The instruction is too long. The limit is %n character.</numerusform>
            <numerusform>The instruction is too long. The limit is %n characters.</numerusform>
        </translation>
    </message>
    <message id="issue.limit.daily">
        <source>You've used today's limit. It renews at %1.</source>
        <translation>You've used today's limit. It renews at %1.</translation>
    </message>
    <message id="issue.limit.empty">
        <source>You've run out of replies. Choose a plan to continue.</source>
        <translation>You've run out of replies. Choose a plan to continue.</translation>
    </message>
    <message id="issue.rate_limited">
        <source>Too many requests. Wait a moment and try again.</source>
        <translation>Too many requests. Wait a moment and try again.</translation>
    </message>
    <message id="issue.signed_out">
        <source>You've been signed out. Please sign in again.</source>
        <translation>You've been signed out. Please sign in again.</translation>
    </message>
    <message id="issue.consent">
        <source>Accept the terms to continue.</source>
        <translation>Accept the terms to continue.</translation>
    </message>
    <message id="issue.account_disabled">
        <source>This account is disabled.</source>
        <translation>This account is disabled.</translation>
    </message>
    <message id="issue.pro_device_limit">
        <source>Your plan's device limit has been reached.</source>
        <translation>Your plan's device limit has been reached.</translation>
    </message>
    <message id="issue.pro_device_identity">
        <source>This device couldn't be verified for your plan.</source>
        <translation>This device couldn't be verified for your plan.</translation>
    </message>
    <message id="issue.pro_device_revoked">
        <source>This device was removed from your plan.</source>
        <translation>This device was removed from your plan.</translation>
    </message>
    <message id="issue.instruction_missing">
        <source>Describe what to write.</source>
        <translation>Describe what to write.</translation>
    </message>
    <message id="issue.ai_unavailable">
        <source>The assistant is unavailable right now. Try again.</source>
        <translation>The assistant is unavailable right now. Try again.</translation>
    </message>
    <message id="issue.offline">
        <source>No connection. Check your internet and try again.</source>
        <translation>No connection. Check your internet and try again.</translation>
    </message>
    <message id="issue.server">
        <source>Something went wrong. Try again.</source>
        <translation>Something went wrong. Try again.</translation>
    </message>
    <message id="voice.issue.permission">
        <source>Allow microphone access in the system settings.</source>
        <translation>Allow microphone access in the system settings.</translation>
    </message>
    <message id="voice.issue.no_device">
        <source>No microphone found.</source>
        <translation>No microphone found.</translation>
    </message>
    <message id="voice.issue.recording_failed">
        <source>Recording failed.</source>
        <translation>Recording failed.</translation>
    </message>
    <message id="voice.issue.too_short">
        <source>The recording is too short.</source>
        <translation>The recording is too short.</translation>
    </message>
    <message id="voice.issue.unavailable">
        <source>Dictation isn't available right now.</source>
        <translation>Dictation isn't available right now.</translation>
    </message>
    <message id="voice.issue.limit">
        <source>You've used up your dictation limit.</source>
        <translation>You've used up your dictation limit.</translation>
    </message>
    <message id="voice.issue.server">
        <source>Couldn't recognise the speech. Try again.</source>
        <translation>Couldn't recognise the speech. Try again.</translation>
    </message>
    <message id="voice.issue.nothing_heard">
        <source>Nothing was heard. Try again.</source>
        <translation>Nothing was heard. Try again.</translation>
    </message>
    <message id="issue.action.settings">
        <source>Open Settings</source>
        <translation>Open Settings</translation>
    </message>
    <message id="issue.action.retry">
        <source>Try Again</source>
        <translation>Try Again</translation>
    </message>
    <message id="issue.action.support">
        <source>Contact Support</source>
        <translation>Contact Support</translation>
    </message>
    <message id="issue.action.ok">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="issue.action.plans">
        <source>Choose a Plan</source>
        <translation>Choose a Plan</translation>
    </message>
    <message id="consent.title">
        <source>Before you start</source>
        <translation>Before you start</translation>
    </message>
    <message id="consent.body">
        <source>Your texts are processed by %1 to write replies. Accept the Terms of Use and the Privacy Policy to continue.</source>
        <translation>Your texts are processed by %1 to write replies. Accept the Terms of Use and the Privacy Policy to continue.</translation>
    </message>
    <message id="consent.privacy">
        <source>Privacy Policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message id="consent.terms">
        <source>Terms of Use</source>
        <translation>Terms of Use</translation>
    </message>
    <message id="consent.accept">
        <source>Accept</source>
        <translation>Accept</translation>
    </message>
    <message id="balance.unlimited">
        <source>%1 · unlimited</source>
        <translation>%1 · unlimited</translation>
    </message>
    <message id="balance.remaining" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>%n reply left</numerusform>
            <numerusform>%n replies left</numerusform>
        </translation>
    </message>
    <message id="balance.empty">
        <source>No replies left</source>
        <translation>No replies left</translation>
    </message>
    <message id="result.regenerate">
        <source>Regenerate</source>
        <translation>Regenerate</translation>
    </message>
    <message id="result.copy">
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message id="result.copied">
        <source>Copied</source>
        <translation>Copied</translation>
    </message>
    <message id="result.copy.help">
        <source>Copy the reply (Ctrl+Enter)</source>
        <translation>Copy the reply (Ctrl+Enter)</translation>
    </message>
    <message id="signin.hint">
        <source>Sign in with your email. We'll send you a code.</source>
        <translation>Sign in with your email. We'll send you a code.</translation>
    </message>
    <message id="signin.code.hint">
        <source>Enter the code from the email.</source>
        <translation>Enter the code from the email.</translation>
    </message>
    <message id="signin.email.placeholder">
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message id="signin.code.placeholder">
        <source>Code sent to %1</source>
        <translation>Code sent to %1</translation>
    </message>
    <message id="signin.resend">
        <source>Send Again</source>
        <translation>Send Again</translation>
    </message>
    <message id="signin.resend.wait" numerus="yes">
        <source>Send again in %n seconds</source>
        <translation>
            <numerusform>Send again in %n second</numerusform>
            <numerusform>Send again in %n seconds</numerusform>
        </translation>
    </message>
    <message id="signin.another_email">
        <source>Use Another Email</source>
        <translation>Use Another Email</translation>
    </message>
    <message id="signin.error.cooldown" numerus="yes">
        <source>Wait %n seconds before requesting a new code.</source>
        <translation>
            <numerusform>Wait %n second before requesting a new code.</numerusform>
            <numerusform>Wait %n seconds before requesting a new code.</numerusform>
        </translation>
    </message>
    <message id="signin.error.email">
        <source>Enter a valid email address.</source>
        <translation>Enter a valid email address.</translation>
    </message>
    <message id="signin.error.code">
        <source>Wrong code. Check it and try again.</source>
        <translation>Wrong code. Check it and try again.</translation>
    </message>
    <message id="signin.error.expired">
        <source>The code has expired. Request a new one.</source>
        <translation>The code has expired. Request a new one.</translation>
    </message>
    <message id="signin.error.used">
        <source>This code has already been used. Request a new one.</source>
        <translation>This code has already been used. Request a new one.</translation>
    </message>
    <message id="signin.error.attempts">
        <source>Too many attempts. Request a new code.</source>
        <translation>Too many attempts. Request a new code.</translation>
    </message>
    <message id="signin.error.delivery">
        <source>Couldn't send the email. Try again later.</source>
        <translation>Couldn't send the email. Try again later.</translation>
    </message>
    <message id="menu.open">
        <source>Open Pen Wise</source>
        <translation>Open Pen Wise</translation>
    </message>
    <message id="menu.dictate">
        <source>Dictate</source>
        <translation>Dictate</translation>
    </message>
    <message id="menu.account">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="menu.sign_in">
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message id="menu.plans">
        <source>Plans</source>
        <translation>Plans</translation>
    </message>
    <message id="menu.settings">
        <source>Settings…</source>
        <translation>Settings…</translation>
    </message>
    <message id="menu.updates">
        <source>Check for Updates…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message id="menu.quit">
        <source>Quit Pen Wise</source>
        <translation>Quit Pen Wise</translation>
    </message>
    <message id="settings.shortcut.fallback %@ %@">
        <source>%1 is taken, so %2 is used instead.</source>
        <translation>%1 is taken, so %2 is used instead.</translation>
    </message>
    <message id="settings.shortcut.taken %@">
        <source>%1 is used by another application.</source>
        <translation>%1 is used by another application.</translation>
    </message>
    <message id="settings.shortcut.system %@">
        <source>%1 is reserved by the system. Choose another shortcut.</source>
        <translation>%1 is reserved by the system. Choose another shortcut.</translation>
    </message>
    <message id="settings.shortcut.lost %@">
        <source>%1 could not be set again, so no shortcut works now.</source>
        <translation>%1 could not be set again, so no shortcut works now.</translation>
    </message>
    <message id="settings.shortcut.not_allowed %@">
        <source>%1 cannot be used as a shortcut. Choose another shortcut.</source>
        <translation>%1 cannot be used as a shortcut. Choose another shortcut.</translation>
    </message>
    <message id="menu.balance.unlimited">
        <source>Unlimited</source>
        <translation>Unlimited</translation>
    </message>
    <message id="menu.balance.remaining %lld" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>%n reply left</numerusform>
            <numerusform>%n replies left</numerusform>
        </translation>
    </message>
    <message id="bar.placeholder.compose">
        <source>What should I write?</source>
        <translation>What should I write?</translation>
    </message>
    <message id="bar.placeholder.reply">
        <source>How should I reply?</source>
        <translation>How should I reply?</translation>
    </message>
    <message id="bar.field.accessibility">
        <source>Instruction</source>
        <translation>Instruction</translation>
    </message>
    <message id="bar.counter" numerus="yes">
        <source>%1 of %n characters</source>
        <translation>
            <numerusform>%1 of %n character</numerusform>
            <numerusform>%1 of %n characters</numerusform>
        </translation>
    </message>
    <message id="bar.mic">
        <source>Dictate (Ctrl+D)</source>
        <translation>Dictate (Ctrl+D)</translation>
    </message>
    <message id="bar.send">
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message id="bar.send.help">
        <source>Send (Enter)</source>
        <translation>Send (Enter)</translation>
    </message>
    <message id="recipient.friend">
        <source>Friend</source>
        <translation>Friend</translation>
    </message>
    <message id="recipient.client">
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message id="recipient.colleague">
        <source>Colleague</source>
        <translation>Colleague</translation>
    </message>
    <message id="recipient.partner">
        <source>Partner</source>
        <translation>Partner</translation>
    </message>
    <message id="recipient.friend.help">
        <source>Reply to a friend (Ctrl+1)</source>
        <translation>Reply to a friend (Ctrl+1)</translation>
    </message>
    <message id="recipient.client.help">
        <source>Reply to a client (Ctrl+2)</source>
        <translation>Reply to a client (Ctrl+2)</translation>
    </message>
    <message id="recipient.colleague.help">
        <source>Reply to a colleague (Ctrl+3)</source>
        <translation>Reply to a colleague (Ctrl+3)</translation>
    </message>
    <message id="recipient.partner.help">
        <source>Reply to a partner (Ctrl+4)</source>
        <translation>Reply to a partner (Ctrl+4)</translation>
    </message>
    <message id="copied.accessibility">
        <source>Copied message: %1</source>
        <translation>Copied message: %1</translation>
    </message>
    <message id="copied.dismiss">
        <source>Dismiss</source>
        <translation>Dismiss</translation>
    </message>
    <message id="copied.too_long" numerus="yes">
        <source>The message is too long: %1 of %n characters.</source>
        <translation>
            <numerusform>The message is too long: %1 of %n character.</numerusform>
            <numerusform>The message is too long: %1 of %n characters.</numerusform>
        </translation>
    </message>
    <message id="voice.recording">
        <source>Recording</source>
        <translation>Recording</translation>
    </message>
    <message id="voice.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="voice.stop">
        <source>Done (Enter)</source>
        <translation>Done (Enter)</translation>
    </message>
    <message id="voice.transcribing">
        <source>Transcribing…</source>
        <translation>Transcribing…</translation>
    </message>
    <message id="bar.reply.source">
        <source>Paste the message to reply to</source>
        <translation>Paste the message to reply to</translation>
    </message>
    <message id="bar.mode">
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message id="bar.mode.message">
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message id="bar.mode.reply">
        <source>Reply</source>
        <translation>Reply</translation>
    </message>
    <message id="bar.template">
        <source>Template</source>
        <translation>Template</translation>
    </message>
    <message id="bar.template.friend">
        <source>Friend</source>
        <translation>Friend</translation>
    </message>
    <message id="bar.template.business">
        <source>Colleague or partner</source>
        <translation>Colleague or partner</translation>
    </message>
    <message id="bar.template.customer">
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message id="bar.template.custom">
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
    <message id="bar.context.title">
        <source>Context</source>
        <translation>Context</translation>
    </message>
    <message id="bar.context.expanded">
        <source>Expanded</source>
        <translation>Expanded</translation>
    </message>
    <message id="bar.context.collapsed">
        <source>Collapsed</source>
        <translation>Collapsed</translation>
    </message>
    <message id="settings.account">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="bar.context.none">
        <source>None</source>
        <translation>None</translation>
    </message>
    <message id="bar.context.server_update">
        <source>Context isn't available on the server yet.</source>
        <translation>Context isn't available on the server yet.</translation>
    </message>
    <message id="bar.context.profile">
        <source>Profile</source>
        <translation>Profile</translation>
    </message>
    <message id="bar.context.edit">
        <source>Edit profile</source>
        <translation>Edit profile</translation>
    </message>
    <message id="bar.context.new">
        <source>New profile</source>
        <translation>New profile</translation>
    </message>
    <message id="bar.context.create">
        <source>Create a profile</source>
        <translation>Create a profile</translation>
    </message>
    <message id="bar.context.clear">
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message id="bar.context.profile_name">
        <source>Profile name</source>
        <translation>Profile name</translation>
    </message>
    <message id="bar.context.person">
        <source>Your name</source>
        <translation>Your name</translation>
    </message>
    <message id="bar.context.company">
        <source>Company</source>
        <translation>Company</translation>
    </message>
    <message id="bar.context.occupation">
        <source>Occupation</source>
        <translation>Occupation</translation>
    </message>
    <message id="bar.context.purpose">
        <source>Purpose</source>
        <translation>Purpose</translation>
    </message>
    <message id="bar.context.personal">
        <source>Personal</source>
        <translation>Personal</translation>
    </message>
    <message id="bar.context.business">
        <source>Business</source>
        <translation>Business</translation>
    </message>
    <message id="bar.context.industry">
        <source>Industry</source>
        <translation>Industry</translation>
    </message>
    <message id="bar.context.description">
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message id="bar.context.style">
        <source>Communication style</source>
        <translation>Communication style</translation>
    </message>
    <message id="bar.context.products">
        <source>Products</source>
        <translation>Products</translation>
    </message>
    <message id="bar.context.services">
        <source>Services</source>
        <translation>Services</translation>
    </message>
    <message id="bar.context.policies">
        <source>Policies</source>
        <translation>Policies</translation>
    </message>
    <message id="bar.context.profile_instructions">
        <source>Instructions for this profile</source>
        <translation>Instructions for this profile</translation>
    </message>
    <message id="bar.context.delete">
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message id="bar.context.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="bar.context.save">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="bar.context.instructions">
        <source>Custom instructions</source>
        <translation>Custom instructions</translation>
    </message>
    <message id="bar.context.attach">
        <source>Attach</source>
        <translation>Attach</translation>
    </message>
    <message id="bar.context.importing">
        <source>Reading the document…</source>
        <translation>Reading the document…</translation>
    </message>
    <message id="bar.context.formats">
        <source>PDF, Word, Excel, CSV or text</source>
        <translation>PDF, Word, Excel, CSV or text</translation>
    </message>
    <message id="bar.context.remove_attachment">
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message id="bar.context.output">
        <source>Reply length</source>
        <translation>Reply length</translation>
    </message>
    <message id="bar.context.standard">
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message id="bar.context.extended">
        <source>Extended</source>
        <translation>Extended</translation>
    </message>
    <message id="bar.context.privacy">
        <source>Profiles and documents are kept encrypted on this computer. Only what a request needs is sent.</source>
        <translation>Profiles and documents are kept encrypted on this computer. Only what a request needs is sent.</translation>
    </message>
    <message id="settings.general">
        <source>General</source>
        <translation>General</translation>
    </message>
    <message id="settings.voice">
        <source>Voice</source>
        <translation>Voice</translation>
    </message>
    <message id="settings.about">
        <source>About</source>
        <translation>About</translation>
    </message>
    <message id="settings.shortcut">
        <source>Keyboard shortcut</source>
        <translation>Keyboard shortcut</translation>
    </message>
    <message id="settings.shortcut.recording">
        <source>Press a shortcut…</source>
        <translation>Press a shortcut…</translation>
    </message>
    <message id="settings.login_item">
        <source>Open at login</source>
        <translation>Open at login</translation>
    </message>
    <message id="settings.placement">
        <source>Panel position</source>
        <translation>Panel position</translation>
    </message>
    <message id="settings.placement.top">
        <source>Top of the screen</source>
        <translation>Top of the screen</translation>
    </message>
    <message id="settings.placement.bottom">
        <source>Bottom of the screen</source>
        <translation>Bottom of the screen</translation>
    </message>
    <message id="settings.placement.remembered">
        <source>Where I left it</source>
        <translation>Where I left it</translation>
    </message>
    <message id="settings.appearance">
        <source>Appearance</source>
        <translation>Appearance</translation>
    </message>
    <message id="settings.appearance.system">
        <source>System</source>
        <translation>System</translation>
    </message>
    <message id="settings.appearance.light">
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message id="settings.appearance.dark">
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
    <message id="settings.offer_copied">
        <source>Offer to reply to copied text</source>
        <translation>Offer to reply to copied text</translation>
    </message>
    <message id="settings.close_after_copy">
        <source>Close the panel after copying</source>
        <translation>Close the panel after copying</translation>
    </message>
    <message id="settings.paste_after_copy">
        <source>Paste the reply after copying</source>
        <translation>Paste the reply after copying</translation>
    </message>
    <message id="settings.paste_after_copy.footer">
        <source>The copied reply is pasted into the window you came from.</source>
        <translation>The copied reply is pasted into the window you came from.</translation>
    </message>
    <message id="settings.dictation_language">
        <source>Dictation language</source>
        <translation>Dictation language</translation>
    </message>
    <message id="language.auto">
        <source>Automatic</source>
        <translation>Automatic</translation>
    </message>
    <message id="settings.voice.footer">
        <source>Pen Wise understands Russian, Kazakh and English. Automatic follows your keyboard layout.</source>
        <translation>Pen Wise understands Russian, Kazakh and English. Automatic follows your keyboard layout.</translation>
    </message>
    <message id="settings.account.email">
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message id="settings.account.plan">
        <source>Plan</source>
        <translation>Plan</translation>
    </message>
    <message id="settings.account.balance">
        <source>Balance</source>
        <translation>Balance</translation>
    </message>
    <message id="settings.account.refresh">
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="settings.account.plans">
        <source>Plans</source>
        <translation>Plans</translation>
    </message>
    <message id="settings.account.sign_out">
        <source>Sign Out</source>
        <translation>Sign Out</translation>
    </message>
    <message id="settings.account.delete">
        <source>Delete Account</source>
        <translation>Delete Account</translation>
    </message>
    <message id="settings.account.signed_out">
        <source>You're not signed in. You can sign in from the Pen Wise panel.</source>
        <translation>You're not signed in. You can sign in from the Pen Wise panel.</translation>
    </message>
    <message id="settings.about.version">
        <source>Version %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
    <message id="settings.about.support">
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message id="settings.about.copy_diagnostics">
        <source>Copy Diagnostics</source>
        <translation>Copy Diagnostics</translation>
    </message>
    <message id="settings.about.copied">
        <source>Copied</source>
        <translation>Copied</translation>
    </message>
</context>
</TS>
