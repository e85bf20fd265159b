<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name></name>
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
