<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="kk_KZ">
<context>
    <name></name>
    <message id="menu.open">
        <source>Open Pen Wise</source>
        <translation>Pen Wise панелін ашу</translation>
    </message>
    <message id="menu.dictate">
        <source>Dictate</source>
        <translation>Дауыспен жазу</translation>
    </message>
    <message id="menu.account">
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message id="menu.sign_in">
        <source>Sign In</source>
        <translation>Кіру</translation>
    </message>
    <message id="menu.plans">
        <source>Plans</source>
        <translation>Тарифтер</translation>
    </message>
    <message id="menu.settings">
        <source>Settings…</source>
        <translation>Баптаулар…</translation>
    </message>
    <message id="menu.updates">
        <source>Check for Updates…</source>
        <translation>Жаңартуларды тексеру…</translation>
    </message>
    <message id="menu.quit">
        <source>Quit Pen Wise</source>
        <translation>Pen Wise жұмысын аяқтау</translation>
    </message>
    <message id="menu.balance.unlimited">
        <source>Unlimited</source>
        <translation>Шектеусіз</translation>
    </message>
    <message id="menu.balance.remaining %lld" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>%n жауап қалды</numerusform>
            <numerusform>%n жауап қалды</numerusform>
        </translation>
    </message>
</context>
</TS>
