<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name></name>
    <message id="menu.open">
        <source>Open Pen Wise</source>
        <translation>Открыть Pen Wise</translation>
    </message>
    <message id="menu.dictate">
        <source>Dictate</source>
        <translation>Надиктовать</translation>
    </message>
    <message id="menu.account">
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message id="menu.sign_in">
        <source>Sign In</source>
        <translation>Войти</translation>
    </message>
    <message id="menu.plans">
        <source>Plans</source>
        <translation>Тарифы</translation>
    </message>
    <message id="menu.settings">
        <source>Settings…</source>
        <translation>Настройки…</translation>
    </message>
    <message id="menu.updates">
        <source>Check for Updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
    <message id="menu.quit">
        <source>Quit Pen Wise</source>
        <translation>Завершить Pen Wise</translation>
    </message>
    <message id="menu.balance.unlimited">
        <source>Unlimited</source>
        <translation>Без ограничений</translation>
    </message>
    <message id="menu.balance.remaining %lld" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>Остался %n ответ</numerusform>
            <numerusform>Осталось %n ответа</numerusform>
            <numerusform>Осталось %n ответов</numerusform>
        </translation>
    </message>
</context>
</TS>
