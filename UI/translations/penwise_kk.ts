<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="kk">
<context>
    <name></name>
    <message id="bar.context.load_failed">
        <source>Couldn't load your profiles.</source>
        <translation>Профильдерді жүктеу мүмкін болмады.</translation>
    </message>
    <message id="bar.context.save_failed">
        <source>Couldn't save the changes.</source>
        <translation>Өзгерістерді сақтау мүмкін болмады.</translation>
    </message>
    <message id="bar.context.import_failed">
        <source>Couldn't read this document.</source>
        <translation>Құжатты оқу мүмкін болмады.</translation>
    </message>
    <message id="issue.source_too_long" numerus="yes">
        <source>The message is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>Хабарлама тым ұзын. Шегі — %n таңба.</numerusform>
            <numerusform>Хабарлама тым ұзын. Шегі — %n таңба.</numerusform>
        </translation>
    </message>
    <message id="issue.instruction_too_long" numerus="yes">
        <source>The instruction is too long. The limit is %n characters.</source>
        <translation>
            <numerusform>Нұсқау тым ұзын. Шегі — %n таңба.</numerusform>
            <numerusform>Нұсқау тым ұзын. Шегі — %n таңба.</numerusform>
        </translation>
    </message>
    <message id="issue.limit.daily">
        <source>You've used today's limit. It renews at %1.</source>
        <translation>Бүгінгі лимит таусылды. Жаңару уақыты: %1.</translation>
    </message>
    <message id="issue.limit.empty">
        <source>You've run out of replies. Choose a plan to continue.</source>
        <translation>Жауап лимиті таусылды. Жалғастыру үшін тариф таңдаңыз.</translation>
    </message>
    <message id="issue.rate_limited">
        <source>Too many requests. Wait a moment and try again.</source>
        <translation>Сұраныстар тым көп. Біраз күтіп, қайталап көріңіз.</translation>
    </message>
    <message id="issue.signed_out">
        <source>You've been signed out. Please sign in again.</source>
        <translation>Аккаунттан шығып кеттіңіз. Қайта кіріңіз.</translation>
    </message>
    <message id="issue.consent">
        <source>Accept the terms to continue.</source>
        <translation>Жалғастыру үшін шарттарды қабылдаңыз.</translation>
    </message>
    <message id="issue.account_disabled">
        <source>This account is disabled.</source>
        <translation>Бұл аккаунт өшірілген.</translation>
    </message>
    <message id="issue.pro_device_limit">
        <source>Your plan's device limit has been reached.</source>
        <translation>Тарифіңіздегі құрылғылар саны шегіне жетті.</translation>
    </message>
    <message id="issue.pro_device_identity">
        <source>This device couldn't be verified for your plan.</source>
        <translation>Бұл құрылғыны тарифіңіз үшін растау мүмкін болмады.</translation>
    </message>
    <message id="issue.pro_device_revoked">
        <source>This device was removed from your plan.</source>
        <translation>Бұл құрылғы тарифіңізден алынып тасталды.</translation>
    </message>
    <message id="issue.instruction_missing">
        <source>Describe what to write.</source>
        <translation>Не жазу керегін сипаттаңыз.</translation>
    </message>
    <message id="issue.ai_unavailable">
        <source>The assistant is unavailable right now. Try again.</source>
        <translation>Көмекші қазір қолжетімсіз. Қайталап көріңіз.</translation>
    </message>
    <message id="issue.offline">
        <source>No connection. Check your internet and try again.</source>
        <translation>Байланыс жоқ. Интернетті тексеріп, қайталап көріңіз.</translation>
    </message>
    <message id="issue.server">
        <source>Something went wrong. Try again.</source>
        <translation>Бірдеңе дұрыс болмады. Қайталап көріңіз.</translation>
    </message>
    <message id="voice.issue.permission">
        <source>Allow microphone access in the system settings.</source>
        <translation>Жүйе баптауларында микрофонға рұқсат беріңіз.</translation>
    </message>
    <message id="voice.issue.no_device">
        <source>No microphone found.</source>
        <translation>Микрофон табылмады.</translation>
    </message>
    <message id="voice.issue.recording_failed">
        <source>Recording failed.</source>
        <translation>Дыбысты жазу мүмкін болмады.</translation>
    </message>
    <message id="voice.issue.too_short">
        <source>The recording is too short.</source>
        <translation>Жазба тым қысқа.</translation>
    </message>
    <message id="voice.issue.unavailable">
        <source>Dictation isn't available right now.</source>
        <translation>Дауыспен жазу қазір қолжетімсіз.</translation>
    </message>
    <message id="voice.issue.limit">
        <source>You've used up your dictation limit.</source>
        <translation>Дауыспен жазу лимиті таусылды.</translation>
    </message>
    <message id="voice.issue.server">
        <source>Couldn't recognise the speech. Try again.</source>
        <translation>Сөзді тану мүмкін болмады. Қайталап көріңіз.</translation>
    </message>
    <message id="voice.issue.nothing_heard">
        <source>Nothing was heard. Try again.</source>
        <translation>Ештеңе естілмеді. Қайталап көріңіз.</translation>
    </message>
    <message id="issue.action.settings">
        <source>Open Settings</source>
        <translation>Баптауларды ашу</translation>
    </message>
    <message id="issue.action.retry">
        <source>Try Again</source>
        <translation>Қайталау</translation>
    </message>
    <message id="issue.action.support">
        <source>Contact Support</source>
        <translation>Қолдау қызметіне жазу</translation>
    </message>
    <message id="issue.action.ok">
        <source>OK</source>
        <translation>Жарайды</translation>
    </message>
    <message id="issue.action.plans">
        <source>Choose a Plan</source>
        <translation>Тариф таңдау</translation>
    </message>
    <message id="consent.title">
        <source>Before you start</source>
        <translation>Бастамас бұрын</translation>
    </message>
    <message id="consent.body">
        <source>Your texts are processed by %1 to write replies. Accept the Terms of Use and the Privacy Policy to continue.</source>
        <translation>Жауап дайындау үшін мәтіндеріңізді %1 өңдейді. Жалғастыру үшін пайдалану шарттары мен құпиялылық саясатын қабылдаңыз.</translation>
    </message>
    <message id="consent.privacy">
        <source>Privacy Policy</source>
        <translation>Құпиялылық саясаты</translation>
    </message>
    <message id="consent.terms">
        <source>Terms of Use</source>
        <translation>Пайдалану шарттары</translation>
    </message>
    <message id="consent.accept">
        <source>Accept</source>
        <translation>Қабылдау</translation>
    </message>
    <message id="balance.unlimited">
        <source>%1 · unlimited</source>
        <translation>%1 · шектеусіз</translation>
    </message>
    <message id="balance.remaining" numerus="yes">
        <source>%n replies left</source>
        <translation>
            <numerusform>%n жауап қалды</numerusform>
            <numerusform>%n жауап қалды</numerusform>
        </translation>
    </message>
    <message id="balance.empty">
        <source>No replies left</source>
        <translation>Жауап қалмады</translation>
    </message>
    <message id="result.regenerate">
        <source>Regenerate</source>
        <translation>Басқа нұсқа</translation>
    </message>
    <message id="result.copy">
        <source>Copy</source>
        <translation>Көшіру</translation>
    </message>
    <message id="result.copied">
        <source>Copied</source>
        <translation>Көшірілді</translation>
    </message>
    <message id="result.copy.help">
        <source>Copy the reply (Ctrl+Enter)</source>
        <translation>Жауапты көшіру (Ctrl+Enter)</translation>
    </message>
    <message id="signin.hint">
        <source>Sign in with your email. We'll send you a code.</source>
        <translation>Электрондық поштамен кіріңіз — біз код жібереміз.</translation>
    </message>
    <message id="signin.code.hint">
        <source>Enter the code from the email.</source>
        <translation>Хаттағы кодты енгізіңіз.</translation>
    </message>
    <message id="signin.email.placeholder">
        <source>Email</source>
        <translation>Электрондық пошта</translation>
    </message>
    <message id="signin.code.placeholder">
        <source>Code sent to %1</source>
        <translation>Код мына мекенжайға жіберілді: %1</translation>
    </message>
    <message id="signin.resend">
        <source>Send Again</source>
        <translation>Қайта жіберу</translation>
    </message>
    <message id="signin.resend.wait" numerus="yes">
        <source>Send again in %n seconds</source>
        <translation>
            <numerusform>%n секундтан кейін қайта жіберу</numerusform>
            <numerusform>%n секундтан кейін қайта жіберу</numerusform>
        </translation>
    </message>
    <message id="signin.another_email">
        <source>Use Another Email</source>
        <translation>Басқа мекенжай</translation>
    </message>
    <message id="signin.error.cooldown" numerus="yes">
        <source>Wait %n seconds before requesting a new code.</source>
        <translation>
            <numerusform>Жаңа кодты %n секундтан кейін сұрауға болады.</numerusform>
            <numerusform>Жаңа кодты %n секундтан кейін сұрауға болады.</numerusform>
        </translation>
    </message>
    <message id="signin.error.email">
        <source>Enter a valid email address.</source>
        <translation>Дұрыс пошта мекенжайын енгізіңіз.</translation>
    </message>
    <message id="signin.error.code">
        <source>Wrong code. Check it and try again.</source>
        <translation>Код қате. Тексеріп, қайта енгізіңіз.</translation>
    </message>
    <message id="signin.error.expired">
        <source>The code has expired. Request a new one.</source>
        <translation>Кодтың мерзімі өтті. Жаңасын сұраңыз.</translation>
    </message>
    <message id="signin.error.used">
        <source>This code has already been used. Request a new one.</source>
        <translation>Бұл код бұрын қолданылған. Жаңасын сұраңыз.</translation>
    </message>
    <message id="signin.error.attempts">
        <source>Too many attempts. Request a new code.</source>
        <translation>Әрекеттер тым көп. Жаңа код сұраңыз.</translation>
    </message>
    <message id="signin.error.delivery">
        <source>Couldn't send the email. Try again later.</source>
        <translation>Хатты жіберу мүмкін болмады. Кейінірек қайталап көріңіз.</translation>
    </message>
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
    <message id="settings.shortcut.fallback %@ %@">
        <source>%1 is taken, so %2 is used instead.</source>
        <translation>%1 тіркесімі бос емес, сондықтан оның орнына %2 қолданылады.</translation>
    </message>
    <message id="settings.shortcut.taken %@">
        <source>%1 is used by another application.</source>
        <translation>%1 тіркесімін басқа қолданба пайдаланып тұр.</translation>
    </message>
    <message id="settings.shortcut.system %@">
        <source>%1 is reserved by the system. Choose another shortcut.</source>
        <translation>%1 тіркесімін жүйе пайдаланады. Басқа тіркесім таңдаңыз.</translation>
    </message>
    <message id="settings.shortcut.lost %@">
        <source>%1 could not be set again, so no shortcut works now.</source>
        <translation>%1 тіркесімін қайта орнату мүмкін болмады, сондықтан қазір ешбір тіркесім жұмыс істемейді.</translation>
    </message>
    <message id="settings.shortcut.not_allowed %@">
        <source>%1 cannot be used as a shortcut. Choose another shortcut.</source>
        <translation>%1 тіркесімін пайдалануға болмайды. Басқа тіркесім таңдаңыз.</translation>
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
    <message id="bar.placeholder.compose">
        <source>What should I write?</source>
        <translation>Не жазу керек?</translation>
    </message>
    <message id="bar.placeholder.reply">
        <source>How should I reply?</source>
        <translation>Қалай жауап беру керек?</translation>
    </message>
    <message id="bar.field.accessibility">
        <source>Instruction</source>
        <translation>Нұсқау</translation>
    </message>
    <message id="bar.counter" numerus="yes">
        <source>%1 of %n characters</source>
        <translation>
            <numerusform>%1 / %n таңба</numerusform>
            <numerusform>%1 / %n таңба</numerusform>
        </translation>
    </message>
    <message id="bar.mic">
        <source>Dictate (Ctrl+D)</source>
        <translation>Дауыспен айту (Ctrl+D)</translation>
    </message>
    <message id="bar.send">
        <source>Send</source>
        <translation>Жіберу</translation>
    </message>
    <message id="bar.send.help">
        <source>Send (Enter)</source>
        <translation>Жіберу (Enter)</translation>
    </message>
    <message id="recipient.friend">
        <source>Friend</source>
        <translation>Досқа</translation>
    </message>
    <message id="recipient.client">
        <source>Client</source>
        <translation>Клиентке</translation>
    </message>
    <message id="recipient.colleague">
        <source>Colleague</source>
        <translation>Әріптеске</translation>
    </message>
    <message id="recipient.partner">
        <source>Partner</source>
        <translation>Серіктеске</translation>
    </message>
    <message id="recipient.friend.help">
        <source>Reply to a friend (Ctrl+1)</source>
        <translation>Досқа жауап беру (Ctrl+1)</translation>
    </message>
    <message id="recipient.client.help">
        <source>Reply to a client (Ctrl+2)</source>
        <translation>Клиентке жауап беру (Ctrl+2)</translation>
    </message>
    <message id="recipient.colleague.help">
        <source>Reply to a colleague (Ctrl+3)</source>
        <translation>Әріптеске жауап беру (Ctrl+3)</translation>
    </message>
    <message id="recipient.partner.help">
        <source>Reply to a partner (Ctrl+4)</source>
        <translation>Серіктеске жауап беру (Ctrl+4)</translation>
    </message>
    <message id="copied.accessibility">
        <source>Copied message: %1</source>
        <translation>Көшірілген хабар: %1</translation>
    </message>
    <message id="copied.dismiss">
        <source>Dismiss</source>
        <translation>Алып тастау</translation>
    </message>
    <message id="copied.too_long" numerus="yes">
        <source>The message is too long: %1 of %n characters.</source>
        <translation>
            <numerusform>Хабар тым ұзын: %1 / %n таңба.</numerusform>
            <numerusform>Хабар тым ұзын: %1 / %n таңба.</numerusform>
        </translation>
    </message>
    <message id="voice.recording">
        <source>Recording</source>
        <translation>Жазылып жатыр</translation>
    </message>
    <message id="voice.cancel">
        <source>Cancel</source>
        <translation>Болдырмау</translation>
    </message>
    <message id="voice.stop">
        <source>Done (Enter)</source>
        <translation>Дайын (Enter)</translation>
    </message>
    <message id="voice.transcribing">
        <source>Transcribing…</source>
        <translation>Сөз танылып жатыр…</translation>
    </message>
    <message id="bar.reply.source">
        <source>Paste the message to reply to</source>
        <translation>Жауап беретін хабарды қойыңыз</translation>
    </message>
    <message id="bar.mode">
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message id="bar.mode.message">
        <source>Message</source>
        <translation>Хабарлама</translation>
    </message>
    <message id="bar.mode.reply">
        <source>Reply</source>
        <translation>Жауап</translation>
    </message>
    <message id="bar.template">
        <source>Template</source>
        <translation>Үлгі</translation>
    </message>
    <message id="bar.template.friend">
        <source>Friend</source>
        <translation>Досқа</translation>
    </message>
    <message id="bar.template.business">
        <source>Colleague or partner</source>
        <translation>Әріптеске не серіктеске</translation>
    </message>
    <message id="bar.template.customer">
        <source>Client</source>
        <translation>Клиентке</translation>
    </message>
    <message id="bar.template.custom">
        <source>Custom</source>
        <translation>Өзіндік</translation>
    </message>
    <message id="bar.context.title">
        <source>Context</source>
        <translation>Контекст</translation>
    </message>
    <message id="bar.context.expanded">
        <source>Expanded</source>
        <translation>Ашық</translation>
    </message>
    <message id="bar.context.collapsed">
        <source>Collapsed</source>
        <translation>Жабық</translation>
    </message>
    <message id="settings.account">
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message id="bar.context.none">
        <source>None</source>
        <translation>Жоқ</translation>
    </message>
    <message id="bar.context.server_update">
        <source>Context isn't available on the server yet.</source>
        <translation>Контекст серверде әзірге қолжетімсіз.</translation>
    </message>
    <message id="bar.context.profile">
        <source>Profile</source>
        <translation>Профиль</translation>
    </message>
    <message id="bar.context.edit">
        <source>Edit profile</source>
        <translation>Профильді өзгерту</translation>
    </message>
    <message id="bar.context.new">
        <source>New profile</source>
        <translation>Жаңа профиль</translation>
    </message>
    <message id="bar.context.create">
        <source>Create a profile</source>
        <translation>Профиль жасау</translation>
    </message>
    <message id="bar.context.clear">
        <source>Clear</source>
        <translation>Тазарту</translation>
    </message>
    <message id="bar.context.profile_name">
        <source>Profile name</source>
        <translation>Профиль атауы</translation>
    </message>
    <message id="bar.context.person">
        <source>Your name</source>
        <translation>Атыңыз</translation>
    </message>
    <message id="bar.context.company">
        <source>Company</source>
        <translation>Компания</translation>
    </message>
    <message id="bar.context.occupation">
        <source>Occupation</source>
        <translation>Кәсібіңіз</translation>
    </message>
    <message id="bar.context.purpose">
        <source>Purpose</source>
        <translation>Мақсаты</translation>
    </message>
    <message id="bar.context.personal">
        <source>Personal</source>
        <translation>Жеке</translation>
    </message>
    <message id="bar.context.business">
        <source>Business</source>
        <translation>Іскерлік</translation>
    </message>
    <message id="bar.context.industry">
        <source>Industry</source>
        <translation>Сала</translation>
    </message>
    <message id="bar.context.description">
        <source>Description</source>
        <translation>Сипаттама</translation>
    </message>
    <message id="bar.context.style">
        <source>Communication style</source>
        <translation>Қарым-қатынас стилі</translation>
    </message>
    <message id="bar.context.products">
        <source>Products</source>
        <translation>Тауарлар</translation>
    </message>
    <message id="bar.context.services">
        <source>Services</source>
        <translation>Қызметтер</translation>
    </message>
    <message id="bar.context.policies">
        <source>Policies</source>
        <translation>Ережелер</translation>
    </message>
    <message id="bar.context.profile_instructions">
        <source>Instructions for this profile</source>
        <translation>Профильге арналған нұсқаулар</translation>
    </message>
    <message id="bar.context.delete">
        <source>Delete</source>
        <translation>Жою</translation>
    </message>
    <message id="bar.context.cancel">
        <source>Cancel</source>
        <translation>Болдырмау</translation>
    </message>
    <message id="bar.context.save">
        <source>Save</source>
        <translation>Сақтау</translation>
    </message>
    <message id="bar.context.instructions">
        <source>Custom instructions</source>
        <translation>Өз нұсқауларыңыз</translation>
    </message>
    <message id="bar.context.attach">
        <source>Attach</source>
        <translation>Тіркеу</translation>
    </message>
    <message id="bar.context.importing">
        <source>Reading the document…</source>
        <translation>Құжат оқылып жатыр…</translation>
    </message>
    <message id="bar.context.formats">
        <source>PDF, Word, Excel, CSV or text</source>
        <translation>PDF, Word, Excel, CSV не мәтін</translation>
    </message>
    <message id="bar.context.remove_attachment">
        <source>Remove</source>
        <translation>Алып тастау</translation>
    </message>
    <message id="bar.context.output">
        <source>Reply length</source>
        <translation>Жауап ұзындығы</translation>
    </message>
    <message id="bar.context.standard">
        <source>Standard</source>
        <translation>Қалыпты</translation>
    </message>
    <message id="bar.context.extended">
        <source>Extended</source>
        <translation>Ұзартылған</translation>
    </message>
    <message id="bar.context.privacy">
        <source>Profiles and documents are kept encrypted on this computer. Only what a request needs is sent.</source>
        <translation>Профильдер мен құжаттар осы компьютерде шифрланып сақталады. Сұрауға керегі ғана жіберіледі.</translation>
    </message>
    <message id="settings.general">
        <source>General</source>
        <translation>Жалпы</translation>
    </message>
    <message id="settings.voice">
        <source>Voice</source>
        <translation>Дауыс</translation>
    </message>
    <message id="settings.about">
        <source>About</source>
        <translation>Бағдарлама туралы</translation>
    </message>
    <message id="settings.shortcut">
        <source>Keyboard shortcut</source>
        <translation>Пернелер тіркесімі</translation>
    </message>
    <message id="settings.shortcut.recording">
        <source>Press a shortcut…</source>
        <translation>Пернелерді басыңыз…</translation>
    </message>
    <message id="settings.login_item">
        <source>Open at login</source>
        <translation>Жүйеге кіргенде іске қосу</translation>
    </message>
    <message id="settings.placement">
        <source>Panel position</source>
        <translation>Панельдің орны</translation>
    </message>
    <message id="settings.placement.top">
        <source>Top of the screen</source>
        <translation>Экранның жоғарғы жағында</translation>
    </message>
    <message id="settings.placement.bottom">
        <source>Bottom of the screen</source>
        <translation>Экранның төменгі жағында</translation>
    </message>
    <message id="settings.placement.remembered">
        <source>Where I left it</source>
        <translation>Соңғы орнында</translation>
    </message>
    <message id="settings.appearance">
        <source>Appearance</source>
        <translation>Сыртқы түрі</translation>
    </message>
    <message id="settings.appearance.system">
        <source>System</source>
        <translation>Жүйедегідей</translation>
    </message>
    <message id="settings.appearance.light">
        <source>Light</source>
        <translation>Ашық</translation>
    </message>
    <message id="settings.appearance.dark">
        <source>Dark</source>
        <translation>Қараңғы</translation>
    </message>
    <message id="settings.offer_copied">
        <source>Offer to reply to copied text</source>
        <translation>Көшірілген мәтінге жауап беруді ұсыну</translation>
    </message>
    <message id="settings.close_after_copy">
        <source>Close the panel after copying</source>
        <translation>Көшіргеннен кейін панельді жабу</translation>
    </message>
    <message id="settings.paste_after_copy">
        <source>Paste the reply after copying</source>
        <translation>Көшіргеннен кейін жауапты қою</translation>
    </message>
    <message id="settings.paste_after_copy.footer">
        <source>The copied reply is pasted into the window you came from.</source>
        <translation>Көшірілген жауап сіз жұмыс істеген терезеге қойылады.</translation>
    </message>
    <message id="settings.dictation_language">
        <source>Dictation language</source>
        <translation>Дауыспен жазу тілі</translation>
    </message>
    <message id="language.auto">
        <source>Automatic</source>
        <translation>Автоматты түрде</translation>
    </message>
    <message id="settings.voice.footer">
        <source>Pen Wise understands Russian, Kazakh and English. Automatic follows your keyboard layout.</source>
        <translation>Pen Wise орыс, қазақ және ағылшын тілдерін түсінеді. «Автоматты түрде» — пернетақта тілі бойынша.</translation>
    </message>
    <message id="settings.account.email">
        <source>Email</source>
        <translation>Электрондық пошта</translation>
    </message>
    <message id="settings.account.plan">
        <source>Plan</source>
        <translation>Тариф</translation>
    </message>
    <message id="settings.account.balance">
        <source>Balance</source>
        <translation>Қалдық</translation>
    </message>
    <message id="settings.account.refresh">
        <source>Refresh</source>
        <translation>Жаңарту</translation>
    </message>
    <message id="settings.account.plans">
        <source>Plans</source>
        <translation>Тарифтер</translation>
    </message>
    <message id="settings.account.sign_out">
        <source>Sign Out</source>
        <translation>Шығу</translation>
    </message>
    <message id="settings.account.delete">
        <source>Delete Account</source>
        <translation>Аккаунтты жою</translation>
    </message>
    <message id="settings.account.signed_out">
        <source>You're not signed in. You can sign in from the Pen Wise panel.</source>
        <translation>Сіз аккаунтқа кірмегенсіз. Pen Wise панелінде кіре аласыз.</translation>
    </message>
    <message id="settings.about.version">
        <source>Version %1 (%2)</source>
        <translation>Нұсқа %1 (%2)</translation>
    </message>
    <message id="settings.about.support">
        <source>Support</source>
        <translation>Қолдау қызметі</translation>
    </message>
    <message id="settings.about.copy_diagnostics">
        <source>Copy Diagnostics</source>
        <translation>Диагностиканы көшіру</translation>
    </message>
    <message id="settings.about.copied">
        <source>Copied</source>
        <translation>Көшірілді</translation>
    </message>
</context>
</TS>
