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
</context>
</TS>
