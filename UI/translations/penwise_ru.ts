<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name></name>
    <message id="bar.context.load_failed">
        <source>Couldn't load your profiles.</source>
        <translation>Не удалось загрузить профили.</translation>
    </message>
    <message id="bar.context.save_failed">
        <source>Couldn't save the changes.</source>
        <translation>Не удалось сохранить изменения.</translation>
    </message>
    <message id="bar.context.import_failed">
        <source>Couldn't read this document.</source>
        <translation>Не удалось прочитать документ.</translation>
    </message>
    <message id="issue.source_too_long" numerus="yes">
        <source>The message is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>Сообщение слишком длинное. Лимит — %n символ.</numerusform>
            <numerusform>Сообщение слишком длинное. Лимит — %n символа.</numerusform>
            <numerusform>Сообщение слишком длинное. Лимит — %n символов.</numerusform>
        </translation>
    </message>
    <message id="issue.instruction_too_long" numerus="yes">
        <source>The instruction is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>Инструкция слишком длинная. Лимит — %n символ.</numerusform>
            <numerusform>Инструкция слишком длинная. Лимит — %n символа.</numerusform>
            <numerusform>Инструкция слишком длинная. Лимит — %n символов.</numerusform>
        </translation>
    </message>
    <message id="issue.limit.daily">
        <source>You've used today's limit. It renews at %1.</source>
        <translation>Дневной лимит исчерпан. Он обновится в %1.</translation>
    </message>
    <message id="issue.limit.empty">
        <source>You've run out of replies. Choose a plan to continue.</source>
        <translation>Ответы закончились. Выберите тариф, чтобы продолжить.</translation>
    </message>
    <message id="issue.rate_limited">
        <source>Too many requests. Wait a moment and try again.</source>
        <translation>Слишком много запросов. Подождите немного и повторите.</translation>
    </message>
    <message id="issue.signed_out">
        <source>You've been signed out. Please sign in again.</source>
        <translation>Вы вышли из аккаунта. Войдите снова.</translation>
    </message>
    <message id="issue.consent">
        <source>Accept the terms to continue.</source>
        <translation>Чтобы продолжить, примите условия.</translation>
    </message>
    <message id="issue.account_disabled">
        <source>This account is disabled.</source>
        <translation>Этот аккаунт отключён.</translation>
    </message>
    <message id="issue.pro_device_limit">
        <source>Your plan's device limit has been reached.</source>
        <translation>Достигнут лимит устройств вашего тарифа.</translation>
    </message>
    <message id="issue.pro_device_identity">
        <source>This device couldn't be verified for your plan.</source>
        <translation>Не удалось подтвердить это устройство для вашего тарифа.</translation>
    </message>
    <message id="issue.pro_device_revoked">
        <source>This device was removed from your plan.</source>
        <translation>Это устройство удалено из вашего тарифа.</translation>
    </message>
    <message id="issue.instruction_missing">
        <source>Describe what to write.</source>
        <translation>Опишите, что нужно написать.</translation>
    </message>
    <message id="issue.ai_unavailable">
        <source>The assistant is unavailable right now. Try again.</source>
        <translation>Ассистент сейчас недоступен. Повторите попытку.</translation>
    </message>
    <message id="issue.offline">
        <source>No connection. Check your internet and try again.</source>
        <translation>Нет соединения. Проверьте интернет и повторите.</translation>
    </message>
    <message id="issue.server">
        <source>Something went wrong. Try again.</source>
        <translation>Что-то пошло не так. Повторите попытку.</translation>
    </message>
    <message id="voice.issue.permission">
        <source>Allow microphone access in the system settings.</source>
        <translation>Разрешите доступ к микрофону в настройках системы.</translation>
    </message>
    <message id="voice.issue.no_device">
        <source>No microphone found.</source>
        <translation>Микрофон не найден.</translation>
    </message>
    <message id="voice.issue.recording_failed">
        <source>Recording failed.</source>
        <translation>Не удалось записать звук.</translation>
    </message>
    <message id="voice.issue.too_short">
        <source>The recording is too short.</source>
        <translation>Запись слишком короткая.</translation>
    </message>
    <message id="voice.issue.unavailable">
        <source>Dictation isn't available right now.</source>
        <translation>Диктовка сейчас недоступна.</translation>
    </message>
    <message id="voice.issue.limit">
        <source>You've used up your dictation limit.</source>
        <translation>Лимит диктовки исчерпан.</translation>
    </message>
    <message id="voice.issue.server">
        <source>Couldn't recognise the speech. Try again.</source>
        <translation>Не удалось распознать речь. Повторите попытку.</translation>
    </message>
    <message id="voice.issue.nothing_heard">
        <source>Nothing was heard. Try again.</source>
        <translation>Ничего не слышно. Попробуйте ещё раз.</translation>
    </message>
    <message id="issue.action.settings">
        <source>Open Settings</source>
        <translation>Открыть настройки</translation>
    </message>
    <message id="issue.action.retry">
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message id="issue.action.support">
        <source>Contact Support</source>
        <translation>Написать в поддержку</translation>
    </message>
    <message id="issue.action.ok">
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message id="issue.action.plans">
        <source>Choose a Plan</source>
        <translation>Выбрать тариф</translation>
    </message>
    <message id="consent.title">
        <source>Before you start</source>
        <translation>Перед началом</translation>
    </message>
    <message id="consent.body">
        <source>Your texts are processed by %1 to write replies. Accept the Terms of Use and the Privacy Policy to continue.</source>
        <translation>Для подготовки ответов ваши тексты обрабатывает %1. Чтобы продолжить, примите условия использования и политику конфиденциальности.</translation>
    </message>
    <message id="consent.privacy">
        <source>Privacy Policy</source>
        <translation>Политика конфиденциальности</translation>
    </message>
    <message id="consent.terms">
        <source>Terms of Use</source>
        <translation>Условия использования</translation>
    </message>
    <message id="consent.accept">
        <source>Accept</source>
        <translation>Принять</translation>
    </message>
    <message id="balance.unlimited">
        <source>%1 · unlimited</source>
        <translation>%1 · без ограничений</translation>
    </message>
    <message id="balance.remaining" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>Остался %n ответ</numerusform>
            <numerusform>Осталось %n ответа</numerusform>
            <numerusform>Осталось %n ответов</numerusform>
        </translation>
    </message>
    <message id="balance.empty">
        <source>No replies left</source>
        <translation>Ответов не осталось</translation>
    </message>
    <message id="result.regenerate">
        <source>Regenerate</source>
        <translation>Другой вариант</translation>
    </message>
    <message id="result.copy">
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message id="result.copied">
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message id="result.copy.help">
        <source>Copy the reply (Ctrl+Enter)</source>
        <translation>Скопировать ответ (Ctrl+Enter)</translation>
    </message>
    <message id="signin.hint">
        <source>Sign in with your email. We'll send you a code.</source>
        <translation>Войдите по электронной почте — мы пришлём код.</translation>
    </message>
    <message id="signin.code.hint">
        <source>Enter the code from the email.</source>
        <translation>Введите код из письма.</translation>
    </message>
    <message id="signin.email.placeholder">
        <source>Email</source>
        <translation>Электронная почта</translation>
    </message>
    <message id="signin.code.placeholder">
        <source>Code sent to %1</source>
        <translation>Код отправлен на %1</translation>
    </message>
    <message id="signin.resend">
        <source>Send Again</source>
        <translation>Отправить ещё раз</translation>
    </message>
    <message id="signin.resend.wait" numerus="yes">
        <source>Send again in %n seconds</source>
        <translation>
            <numerusform>Отправить снова через %n секунду</numerusform>
            <numerusform>Отправить снова через %n секунды</numerusform>
            <numerusform>Отправить снова через %n секунд</numerusform>
        </translation>
    </message>
    <message id="signin.another_email">
        <source>Use Another Email</source>
        <translation>Другой адрес</translation>
    </message>
    <message id="signin.error.cooldown" numerus="yes">
        <source>Wait %n seconds before requesting a new code.</source>
        <translation>
            <numerusform>Новый код можно запросить через %n секунду.</numerusform>
            <numerusform>Новый код можно запросить через %n секунды.</numerusform>
            <numerusform>Новый код можно запросить через %n секунд.</numerusform>
        </translation>
    </message>
    <message id="signin.error.email">
        <source>Enter a valid email address.</source>
        <translation>Введите правильный адрес почты.</translation>
    </message>
    <message id="signin.error.code">
        <source>Wrong code. Check it and try again.</source>
        <translation>Неверный код. Проверьте и введите снова.</translation>
    </message>
    <message id="signin.error.expired">
        <source>The code has expired. Request a new one.</source>
        <translation>Срок действия кода истёк. Запросите новый.</translation>
    </message>
    <message id="signin.error.used">
        <source>This code has already been used. Request a new one.</source>
        <translation>Этот код уже использован. Запросите новый.</translation>
    </message>
    <message id="signin.error.attempts">
        <source>Too many attempts. Request a new code.</source>
        <translation>Слишком много попыток. Запросите новый код.</translation>
    </message>
    <message id="signin.error.delivery">
        <source>Couldn't send the email. Try again later.</source>
        <translation>Не удалось отправить письмо. Попробуйте позже.</translation>
    </message>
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
    <message id="settings.shortcut.fallback %@ %@">
        <source>%1 is taken, so %2 is used instead.</source>
        <translation>Сочетание %1 занято, поэтому используется %2.</translation>
    </message>
    <message id="settings.shortcut.taken %@">
        <source>%1 is used by another application.</source>
        <translation>Сочетание %1 уже занято другим приложением.</translation>
    </message>
    <message id="settings.shortcut.system %@">
        <source>%1 is reserved by the system. Choose another shortcut.</source>
        <translation>Сочетание %1 занято системой. Выберите другое.</translation>
    </message>
    <message id="settings.shortcut.lost %@">
        <source>%1 could not be set again, so no shortcut works now.</source>
        <translation>Не удалось вернуть сочетание %1, поэтому сейчас ни одно сочетание не работает.</translation>
    </message>
    <message id="settings.shortcut.not_allowed %@">
        <source>%1 cannot be used as a shortcut. Choose another shortcut.</source>
        <translation>Сочетание %1 нельзя использовать. Выберите другое.</translation>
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
    <message id="bar.placeholder.compose">
        <source>What should I write?</source>
        <translation>Что написать?</translation>
    </message>
    <message id="bar.placeholder.reply">
        <source>How should I reply?</source>
        <translation>Как ответить?</translation>
    </message>
    <message id="bar.field.accessibility">
        <source>Instruction</source>
        <translation>Инструкция</translation>
    </message>
    <message id="bar.counter" numerus="yes">
        <source>%1 of %n characters</source>
        <translation>
            <numerusform>%1 из %n символа</numerusform>
            <numerusform>%1 из %n символов</numerusform>
            <numerusform>%1 из %n символов</numerusform>
        </translation>
    </message>
    <message id="bar.mic">
        <source>Dictate (Ctrl+D)</source>
        <translation>Надиктовать (Ctrl+D)</translation>
    </message>
    <message id="bar.send">
        <source>Send</source>
        <translation>Отправить</translation>
    </message>
    <message id="bar.send.help">
        <source>Send (Enter)</source>
        <translation>Отправить (Enter)</translation>
    </message>
    <message id="recipient.friend">
        <source>Friend</source>
        <translation>Другу</translation>
    </message>
    <message id="recipient.client">
        <source>Client</source>
        <translation>Клиенту</translation>
    </message>
    <message id="recipient.colleague">
        <source>Colleague</source>
        <translation>Коллеге</translation>
    </message>
    <message id="recipient.partner">
        <source>Partner</source>
        <translation>Партнёру</translation>
    </message>
    <message id="recipient.friend.help">
        <source>Reply to a friend (Ctrl+1)</source>
        <translation>Ответить другу (Ctrl+1)</translation>
    </message>
    <message id="recipient.client.help">
        <source>Reply to a client (Ctrl+2)</source>
        <translation>Ответить клиенту (Ctrl+2)</translation>
    </message>
    <message id="recipient.colleague.help">
        <source>Reply to a colleague (Ctrl+3)</source>
        <translation>Ответить коллеге (Ctrl+3)</translation>
    </message>
    <message id="recipient.partner.help">
        <source>Reply to a partner (Ctrl+4)</source>
        <translation>Ответить партнёру (Ctrl+4)</translation>
    </message>
    <message id="copied.accessibility">
        <source>Copied message: %1</source>
        <translation>Скопированное сообщение: %1</translation>
    </message>
    <message id="copied.dismiss">
        <source>Dismiss</source>
        <translation>Убрать</translation>
    </message>
    <message id="copied.too_long" numerus="yes">
        <source>The message is too long: %1 of %n characters.</source>
        <translation>
            <numerusform>Сообщение слишком длинное: %1 из %n символа.</numerusform>
            <numerusform>Сообщение слишком длинное: %1 из %n символов.</numerusform>
            <numerusform>Сообщение слишком длинное: %1 из %n символов.</numerusform>
        </translation>
    </message>
    <message id="voice.recording">
        <source>Recording</source>
        <translation>Идёт запись</translation>
    </message>
    <message id="voice.cancel">
        <source>Cancel</source>
        <translation>Отменить</translation>
    </message>
    <message id="voice.stop">
        <source>Done (Enter)</source>
        <translation>Готово (Enter)</translation>
    </message>
    <message id="voice.transcribing">
        <source>Transcribing…</source>
        <translation>Распознаём речь…</translation>
    </message>
    <message id="bar.reply.source">
        <source>Paste the message to reply to</source>
        <translation>Вставьте сообщение, на которое нужно ответить</translation>
    </message>
    <message id="bar.mode">
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message id="bar.mode.message">
        <source>Message</source>
        <translation>Сообщение</translation>
    </message>
    <message id="bar.mode.reply">
        <source>Reply</source>
        <translation>Ответ</translation>
    </message>
    <message id="bar.template">
        <source>Template</source>
        <translation>Шаблон</translation>
    </message>
    <message id="bar.template.friend">
        <source>Friend</source>
        <translation>Другу</translation>
    </message>
    <message id="bar.template.business">
        <source>Colleague or partner</source>
        <translation>Коллеге или партнёру</translation>
    </message>
    <message id="bar.template.customer">
        <source>Client</source>
        <translation>Клиенту</translation>
    </message>
    <message id="bar.template.custom">
        <source>Custom</source>
        <translation>Свой</translation>
    </message>
    <message id="bar.context.title">
        <source>Context</source>
        <translation>Контекст</translation>
    </message>
    <message id="bar.context.expanded">
        <source>Expanded</source>
        <translation>Развёрнуто</translation>
    </message>
    <message id="bar.context.collapsed">
        <source>Collapsed</source>
        <translation>Свёрнуто</translation>
    </message>
    <message id="settings.account">
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message id="bar.context.none">
        <source>None</source>
        <translation>Нет</translation>
    </message>
    <message id="bar.context.server_update">
        <source>Context isn't available on the server yet.</source>
        <translation>Контекст пока недоступен на сервере.</translation>
    </message>
    <message id="bar.context.profile">
        <source>Profile</source>
        <translation>Профиль</translation>
    </message>
    <message id="bar.context.edit">
        <source>Edit profile</source>
        <translation>Изменить профиль</translation>
    </message>
    <message id="bar.context.new">
        <source>New profile</source>
        <translation>Новый профиль</translation>
    </message>
    <message id="bar.context.create">
        <source>Create a profile</source>
        <translation>Создать профиль</translation>
    </message>
    <message id="bar.context.clear">
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message id="bar.context.profile_name">
        <source>Profile name</source>
        <translation>Название профиля</translation>
    </message>
    <message id="bar.context.person">
        <source>Your name</source>
        <translation>Ваше имя</translation>
    </message>
    <message id="bar.context.company">
        <source>Company</source>
        <translation>Компания</translation>
    </message>
    <message id="bar.context.occupation">
        <source>Occupation</source>
        <translation>Род занятий</translation>
    </message>
    <message id="bar.context.purpose">
        <source>Purpose</source>
        <translation>Назначение</translation>
    </message>
    <message id="bar.context.personal">
        <source>Personal</source>
        <translation>Личный</translation>
    </message>
    <message id="bar.context.business">
        <source>Business</source>
        <translation>Деловой</translation>
    </message>
    <message id="bar.context.industry">
        <source>Industry</source>
        <translation>Отрасль</translation>
    </message>
    <message id="bar.context.description">
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message id="bar.context.style">
        <source>Communication style</source>
        <translation>Стиль общения</translation>
    </message>
    <message id="bar.context.products">
        <source>Products</source>
        <translation>Товары</translation>
    </message>
    <message id="bar.context.services">
        <source>Services</source>
        <translation>Услуги</translation>
    </message>
    <message id="bar.context.policies">
        <source>Policies</source>
        <translation>Правила</translation>
    </message>
    <message id="bar.context.profile_instructions">
        <source>Instructions for this profile</source>
        <translation>Инструкции для профиля</translation>
    </message>
    <message id="bar.context.delete">
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message id="bar.context.cancel">
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message id="bar.context.save">
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message id="bar.context.instructions">
        <source>Custom instructions</source>
        <translation>Свои инструкции</translation>
    </message>
    <message id="bar.context.attach">
        <source>Attach</source>
        <translation>Прикрепить</translation>
    </message>
    <message id="bar.context.importing">
        <source>Reading the document…</source>
        <translation>Читаем документ…</translation>
    </message>
    <message id="bar.context.formats">
        <source>PDF, Word, Excel, CSV or text</source>
        <translation>PDF, Word, Excel, CSV или текст</translation>
    </message>
    <message id="bar.context.remove_attachment">
        <source>Remove</source>
        <translation>Убрать</translation>
    </message>
    <message id="bar.context.output">
        <source>Reply length</source>
        <translation>Длина ответа</translation>
    </message>
    <message id="bar.context.standard">
        <source>Standard</source>
        <translation>Обычная</translation>
    </message>
    <message id="bar.context.extended">
        <source>Extended</source>
        <translation>Увеличенная</translation>
    </message>
    <message id="bar.context.privacy">
        <source>Profiles and documents are kept encrypted on this computer. Only what a request needs is sent.</source>
        <translation>Профили и документы хранятся на этом компьютере в зашифрованном виде. Отправляется только то, что нужно для запроса.</translation>
    </message>
    <message id="settings.general">
        <source>General</source>
        <translation>Основные</translation>
    </message>
    <message id="settings.voice">
        <source>Voice</source>
        <translation>Голос</translation>
    </message>
    <message id="settings.about">
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message id="settings.shortcut">
        <source>Keyboard shortcut</source>
        <translation>Сочетание клавиш</translation>
    </message>
    <message id="settings.shortcut.recording">
        <source>Press a shortcut…</source>
        <translation>Нажмите сочетание…</translation>
    </message>
    <message id="settings.login_item">
        <source>Open at login</source>
        <translation>Запускать при входе в систему</translation>
    </message>
    <message id="settings.placement">
        <source>Panel position</source>
        <translation>Положение панели</translation>
    </message>
    <message id="settings.placement.top">
        <source>Top of the screen</source>
        <translation>Вверху экрана</translation>
    </message>
    <message id="settings.placement.bottom">
        <source>Bottom of the screen</source>
        <translation>Внизу экрана</translation>
    </message>
    <message id="settings.placement.remembered">
        <source>Where I left it</source>
        <translation>На прежнем месте</translation>
    </message>
    <message id="settings.appearance">
        <source>Appearance</source>
        <translation>Оформление</translation>
    </message>
    <message id="settings.appearance.system">
        <source>System</source>
        <translation>Как в системе</translation>
    </message>
    <message id="settings.appearance.light">
        <source>Light</source>
        <translation>Светлое</translation>
    </message>
    <message id="settings.appearance.dark">
        <source>Dark</source>
        <translation>Тёмное</translation>
    </message>
    <message id="settings.offer_copied">
        <source>Offer to reply to copied text</source>
        <translation>Предлагать ответ на скопированный текст</translation>
    </message>
    <message id="settings.close_after_copy">
        <source>Close the panel after copying</source>
        <translation>Закрывать панель после копирования</translation>
    </message>
    <message id="settings.paste_after_copy">
        <source>Paste the reply after copying</source>
        <translation>Вставлять ответ после копирования</translation>
    </message>
    <message id="settings.paste_after_copy.footer">
        <source>The copied reply is pasted into the window you came from.</source>
        <translation>Скопированный ответ вставляется в окно, в котором вы работали.</translation>
    </message>
    <message id="settings.dictation_language">
        <source>Dictation language</source>
        <translation>Язык диктовки</translation>
    </message>
    <message id="language.auto">
        <source>Automatic</source>
        <translation>Автоматически</translation>
    </message>
    <message id="settings.voice.footer">
        <source>Pen Wise understands Russian, Kazakh and English. Automatic follows your keyboard layout.</source>
        <translation>Pen Wise понимает русский, казахский и английский. «Автоматически» — по раскладке клавиатуры.</translation>
    </message>
    <message id="settings.account.email">
        <source>Email</source>
        <translation>Электронная почта</translation>
    </message>
    <message id="settings.account.plan">
        <source>Plan</source>
        <translation>Тариф</translation>
    </message>
    <message id="settings.account.balance">
        <source>Balance</source>
        <translation>Остаток</translation>
    </message>
    <message id="settings.account.refresh">
        <source>Refresh</source>
        <translation>Обновить</translation>
    </message>
    <message id="settings.account.plans">
        <source>Plans</source>
        <translation>Тарифы</translation>
    </message>
    <message id="settings.account.sign_out">
        <source>Sign Out</source>
        <translation>Выйти</translation>
    </message>
    <message id="settings.account.delete">
        <source>Delete Account</source>
        <translation>Удалить аккаунт</translation>
    </message>
    <message id="settings.account.signed_out">
        <source>You're not signed in. You can sign in from the Pen Wise panel.</source>
        <translation>Вы не вошли в аккаунт. Войти можно в панели Pen Wise.</translation>
    </message>
    <message id="settings.about.version">
        <source>Version %1 (%2)</source>
        <translation>Версия %1 (%2)</translation>
    </message>
    <message id="settings.about.support">
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message id="settings.about.copy_diagnostics">
        <source>Copy Diagnostics</source>
        <translation>Скопировать диагностику</translation>
    </message>
    <message id="settings.about.copied">
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
</context>
</TS>
