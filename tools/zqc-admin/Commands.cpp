/*
 * Holds the single table of zqc-admin commands and serves it to the rest of the program. table()
 * describes each command as data: its name, summary, usage, options, exit codes, extra help text
 * and the function that runs it. commands() keeps that list in a function-local static, so every
 * lookup and help page reads the same objects. findCommand() picks an entry by name, and
 * programPage() turns the same list into the top-level help page, so the listing there follows the
 * order of the table.
 */
#include "Commands.h"

#include "DatabaseCommands.h"
#include "MailCommands.h"
#include "MaintenanceCommands.h"
#include "QueueCommands.h"
#include "UpdateCommands.h"

namespace admin {
namespace {

// A shared exit-code entry for commands whose only failure is a database that cannot be opened or
// a database error; enqueue and queue-status both list this one object, so their help text stays
// identical.
const help::ExitCode kOpenFailed{kFailed,
                                 "базу даних не відкрито або команда завершилася помилкою бази даних"};

// Builds the command list in help order. The entries use designated initializers, which must
// follow the declaration order of Command's members (name, summary, usage, options, exitCodes,
// run, usesDatabase, description, as used here), and a member left out takes its default. The exit
// codes and their texts are kept by hand in step with what each run function returns. For example,
// create-db lists 3 because DatabaseCommands::createDb returns 3 for an existing file, and backup
// lists 4, the value of kVerifyMismatch in the maintenance commands.
QList<Command> table() {
    // Only set-portal and set-db-login set usesDatabase to false, since their argument is an
    // address or a user name rather than a database; every other entry keeps that member's
    // default. Descriptions break their lines with explicit newlines, so each line prints exactly
    // as written.
    return {
        {.name = "create-db",
         .summary = "створює нову базу даних ZQ Connect (версія 1.000)",
         .usage = "ШЛЯХ",
         .exitCodes = {{kOk, "базу даних створено"},
                       {kFailed, "не вдалося створити базу даних або її таблиці"},
                       {3, "файл бази даних уже існує (його не перезаписано)"}},
         .run = DatabaseCommands::createDb,
         .description =
             "ШЛЯХ без імені сервера відкривається вбудованим сервером (файл на цьому комп'ютері);\n"
             "каталоги шляху, яких ще немає, створюються (доступні лише користувачеві).\n"
             "СЕРВЕР:ШЛЯХ - через сервер бази даних."},
        {.name = "update-db",
         .summary = "оновлює базу даних вбудованим пакетом оновлення до версії 1.003",
         .usage = "БАЗА",
         .exitCodes = {{kOk, "кроки оновлення виконано без помилок"},
                       {kFailed, "базу даних не відкрито або кроки оновлення мали помилки"}},
         .run = UpdateCommands::updateDb,
         .description =
             "Протокол оновлення записується у файл UP-*.txt теки ZQConnect/Log даних користувача."},
        {.name = "run-script",
         .summary = "виконує SQL-скрипт за правилами оновлення бази даних",
         .usage = "БАЗА ФАЙЛ [--error-level N]",
         .options = {{"--error-level N",
                      "0: збої операторів - попередження; 1 (за замовчуванням) і більше - помилки"}},
         .exitCodes = {{kOk, "скрипт виконано без помилок"},
                       {kFailed, "базу даних не відкрито або скрипт мав помилки"},
                       {UpdateCommands::kEmptyScript, "файл скрипта порожній (нічого не виконано)"},
                       {UpdateCommands::kNoScript, "файл скрипта не знайдено або не прочитано"}},
         .run = UpdateCommands::runScript},
        {.name = "enqueue",
         .summary = "ставить повідомлення в чергу ZQC_IO_OUT, як це роблять програми комплексу",
         .usage = "БАЗА --kind ВИД [--tin TIN] [--file ФАЙЛ] [--key КЛЮЧ] [--movements]",
         .options = {{"--kind ВИД", "validate (0), submit (1), messages (2), accdoc (3) або число"},
                     {"--tin TIN", "код підприємства; порожній - поточне підприємство"},
                     {"--file ФАЙЛ", "файл повідомлення (для validate і submit)"},
                     {"--key КЛЮЧ", "ключ запиту (для messages і accdoc)"},
                     {"--movements", "запит messages з рухом документів"}},
         .exitCodes = {{kOk, "повідомлення поставлено в чергу"},
                       kOpenFailed,
                       {66, "файл повідомлення не прочитано"}},
         .run = QueueCommands::enqueue},
        {.name = "add-org",
         .summary = "додає підприємство до переліку ZQC_SET_MAIN",
         .usage = "БАЗА --tin TIN --name НАЗВА --user КОРИСТУВАЧ [--address АДРЕСА]",
         .options = {{"--tin TIN", "код підприємства (обов'язковий)"},
                     {"--name НАЗВА", "назва підприємства"},
                     {"--address АДРЕСА", "адреса підприємства"},
                     {"--user КОРИСТУВАЧ", "вхід до порталу трейдера: користувач порталу (не бази даних)"},
                     {"--password ПАРОЛЬ",
                      "вхід до порталу трейдера: пароль порталу (не бази даних) - найменш\n"
                      "безпечний спосіб: його бачать інші користувачі в переліку процесів,\n"
                      "і він лишається в історії оболонки"}},
         .exitCodes = {{kOk, "підприємство додано"},
                       {kFailed, "базу даних не відкрито або підприємство не додано"}},
         .run = QueueCommands::addOrganisation,
         .description = "Команда має два різні входи:\n"
                        "  вхід до порталу трейдера (записується з підприємством) - --user і пароль\n"
                        "    порталу: змінна ZQC_PORTAL_PASSWORD, інакше запит у терміналі без відлуння\n"
                        "    (порожня відповідь - без пароля); --password також приймається, але це\n"
                        "    найменш безпечний спосіб;\n"
                        "  вхід до бази даних (щоб записати підприємство) - --db-user і --db-password\n"
                        "    або ISC_USER і ISC_PASSWORD; --user і --password тут до бази даних не\n"
                        "    стосуються."},
        {.name = "queue-status",
         .summary = "кількість повідомлень черги за станами і вік найстарішого, що чекає",
         .usage = "БАЗА [--tin TIN] [--waiting | --json | --by-tin]",
         .options = {{"--tin TIN", "лише повідомлення підприємства з цим кодом"},
                     {"--waiting", "лише кількість повідомлень, що чекають відправлення"},
                     {"--json", "об'єкт JSON для скриптів (назви полів незмінні, див. нижче)"},
                     {"--by-tin", "об'єкт JSON, як --json, і в ньому кількості кожного TIN (поле by_tin)"}},
         .exitCodes = {{kOk, "кількість виведено"}, kOpenFailed},
         .run = QueueCommands::queueStatus,
         .description =
             "--json виводить об'єкт:\n"
             "  states - масив {state: число, name: waiting|delivered|failed|refused|other,\n"
             "    count: число} для станів 0, 1, 3, 4 і кожного іншого наявного;\n"
             "  total, waiting (стани 0 і 3), refused (стан 4) - числа;\n"
             "  oldest_waiting - час створення найстарішого, що чекає, oldest_waiting_age_seconds -\n"
             "    його вік у секундах за годинником сервера; обидва null, коли нічого не чекає;\n"
             "  tin - заданий --tin (лише з ним);\n"
             "  by_tin (лише з --by-tin) - масив {tin: рядок або null, states, total, waiting,\n"
             "    refused} для кожного TIN черги, у порядку TIN.\n"
             "Час у JSON - ISO 8601 зі зміщенням від UTC (рррр-мм-ддTгг:хх:сс+гг:хх або "
             "рррр-мм-ддTгг:хх:ссZ):\n"
             "  час черги - це час сервера бази даних, узятий у часовому поясі цього комп'ютера."},
        {.name = "queue",
         .summary = "перелік повідомлень черги, одне повідомлення з його спробами, повернення невдалих",
         .usage = "list БАЗА [--state СТАН] [--tin TIN] [--limit N] [--after ID] [--json]\n"
                  "    queue show БАЗА ID [--json]\n"
                  "    queue requeue БАЗА ID... | --refused",
         .options = {{"--state СТАН", "лише повідомлення з цим станом (0, 1, 3, 4)"},
                     {"--tin TIN", "лише повідомлення підприємства з цим кодом"},
                     {"--limit N", "не більше N повідомлень (типово 100)"},
                     {"--after ID", "повідомлення з ID, більшим за цей (наступна сторінка)"},
                     {"--refused", "повернути до відправлення всі відхилені (стан 4)"},
                     {"--json",
                      "для list і show: об'єкт JSON для скриптів (назви полів незмінні, див. нижче)"}},
         .exitCodes = {{kOk, "перелік виведено або повідомлення повернуто"},
                       {kFailed, "базу даних не відкрито, або повідомлення show немає в черзі"}},
         .run = QueueCommands::queue,
         .description =
             "requeue повертає повідомлення зі станом 3 або 4 до стану 0 і скидає лічильник спроб.\n"
             "list --json виводить об'єкт:\n"
             "  messages - масив {id, kind: число, kind_name: validate|submit|messages|accdoc|other,\n"
             "    tin: рядок або null, created: час, attempts: число, state: число,\n"
             "    state_name: waiting|delivered|failed|refused|other, delivered: час доставки або null,\n"
             "    last_attempt: час останньої невдалої спроби або null, last_outcome: її наслідок\n"
             "    (failed|no_answer|refused|abandoned|not_stored) або null, last_error: відповідь\n"
             "    порталу чи текст помилки (без пароля, до 4000 символів) або null} у порядку id;\n"
             "  next_after - id останнього, коли сторінка повна (для --after), інакше null.\n"
             "show --json виводить те саме про одне повідомлення і failed_attempts - масив\n"
             "  {time, outcome, http_status: число або null, text} від найновішої спроби (null,\n"
             "  коли база даних старіша за 1.003 і спроб не записує).\n"
             "Невдалі спроби зберігаються AttemptsKeepDays днів (deployment.ini, типово 90).\n"
             "Час у JSON - ISO 8601 зі зміщенням від UTC (рррр-мм-ддTгг:хх:сс+гг:хх або "
             "рррр-мм-ддTгг:хх:ссZ):\n"
             "  час черги (created, delivered) - час сервера бази даних у часовому поясі цього\n"
             "  комп'ютера, час спроб - UTC."},
        {.name = "set-portal",
         .summary = "задає адресу сервісу порталу в налаштуваннях користувача (як \"Адреса сервісу\")",
         .usage = "АДРЕСА",
         .exitCodes = {{kOk, "адресу записано"}, {kFailed, "файл налаштувань не записано"}},
         .run = QueueCommands::setPortal,
         .usesDatabase = false,
         .description = "АДРЕСА - адреса http:// або https:// (не довша за 4096 символів); іншу не записано\n"
                        "(код завершення 2)."},
        {.name = "set-db-login",
         .summary = "зберігає користувача і пароль бази даних для програми і сервісу (пароль захищено)",
         .usage = "КОРИСТУВАЧ",
         .exitCodes = {{kOk, "користувача і пароль збережено"},
                       {kFailed, "файл налаштувань не записано або пароль не вдалося захистити"}},
         .run = QueueCommands::setDbLogin,
         .usesDatabase = false,
         .description =
             "Пароль береться зі змінної ISC_PASSWORD, інакше в терміналі запитується без відлуння;\n"
             "з командного рядка - ніколи.\n"
             "Записується в налаштування користувача, що запустив команду (DBUser, DBUserPass), у\n"
             "захищеному вигляді; для сервісу: runuser -u zqconnect -- zqc-admin set-db-login КОРИСТУВАЧ."},
        {.name = "test-mail",
         .summary = "перевіряє налагодження пошти поточного підприємства (вхідна, потім вихідна пошта)",
         .usage = "БАЗА [--in-prot pop3|imap] [--in-host ХОСТ] [--in-port ПОРТ] [--in-ssl 0|1] [--in-user "
                  "КОРИСТУВАЧ]\n"
                  "    [--out-host ХОСТ] [--out-port ПОРТ] [--out-ssl 0|1] [--out-user КОРИСТУВАЧ]\n"
                  "    [--mailbox АДРЕСА] [--recipient АДРЕСА] [--ca-file ФАЙЛ]",
         .options = {{"--in-prot pop3|imap", "протокол вхідної пошти"},
                     {"--in-host ХОСТ", "сервер вхідної пошти"},
                     {"--in-port ПОРТ", "порт вхідної пошти"},
                     {"--in-ssl 0|1", "SSL/TLS для вхідної пошти"},
                     {"--in-user КОРИСТУВАЧ", "користувач вхідної пошти"},
                     {"--out-host ХОСТ", "сервер вихідної пошти (SMTP)"},
                     {"--out-port ПОРТ", "порт вихідної пошти"},
                     {"--out-ssl 0|1", "SSL/TLS для вихідної пошти"},
                     {"--out-user КОРИСТУВАЧ", "користувач вихідної пошти"},
                     {"--mailbox АДРЕСА", "поштова скринька (відправник)"},
                     {"--recipient АДРЕСА", "одержувач тестового листа"},
                     {"--ca-file ФАЙЛ", "сертифікати, яким довіряти замість системних"}},
         .exitCodes = {{kOk, "обидві перевірки успішні"},
                       {kFailed, "базу даних не відкрито або одна з перевірок не вдалася"}},
         .run = MailCommands::testMail,
         .description =
             "Параметри замінюють збережені значення. Паролі пошти беруться лише зі змінних\n"
             "середовища ZQC_MAIL_IN_PASSWORD і ZQC_MAIL_OUT_PASSWORD, ніколи з командного рядка."},
        {.name = "backup",
         .summary = "BackUp бази даних через службу сервера",
         .usage = "БАЗА [ФАЙЛ] [--verify]",
         .options = {{"--verify",
                      "Restore у тимчасову базу, порівняння кількості рядків кожної таблиці, видалення"}},
         .exitCodes = {{kOk, "BackUp виконано (і перевірено з --verify)"},
                       {kFailed, "BackUp не виконано"},
                       {4, "перевірений BackUp не відповідає базі даних"}},
         .run = MaintenanceCommands::backup,
         .description = "Без ФАЙЛУ: ZQACCOUNT-РРРРММДД-ГГ-ХХ.FBK у каталозі бази даних на її сервері;\n"
                        "наявний файл з цим ім'ям не перезаписується.\n"
                        "ФАЙЛ - шлях на сервері бази даних. BackUp вбудованої бази даних (простий шлях)\n"
                        "створюється з правами 0640 і групою каталогу бази даних; BackUp на сервері\n"
                        "записує сам сервер, зі своїми правами."},
        {.name = "restore",
         .summary = "Restore бази даних з файлу BackUp",
         .usage = "ФАЙЛ БАЗА",
         .exitCodes = {{kOk, "Restore виконано"},
                       {kFailed, "Restore не виконано"},
                       {3, "до бази даних підключені інші користувачі"}},
         .run = MaintenanceCommands::restore,
         .description =
             "База даних на цьому комп'ютері замінюється лише після успішного Restore у новий файл\n"
             "поруч з нею (база даних, якої ще немає, з'являється лише після успішного Restore);\n"
             "відносний шлях береться від поточної теки. Посилання замість файлу бази даних\n"
             "не замінюється."},
        {.name = "validate",
         .summary = "перевірка бази даних (з --mend: з виправленням)",
         .usage = "БАЗА [--mend]",
         .options = {{"--mend", "виправити знайдені помилки"}},
         .exitCodes = {{kOk, "перевірку виконано: помилок не знайдено (знайдені попередження виведено\n"
                             "в протоколі; вони не є помилками)"},
                       {kFailed, "перевірку не виконано або вона знайшла помилки"},
                       {3, "до бази даних підключені інші користувачі"}},
         .run = MaintenanceCommands::validate,
         .description = "Попередження перевірки не є помилками: їх виведено в протоколі рядками\n"
                        "\"Попередження перевірки (не помилка): ...\", код завершення - 0. Це, наприклад,\n"
                        "старі версії записів без основного запису, які лишає процес, перерваний посеред\n"
                        "оновлення; --mend і sweep їх не усувають."},
    };
}

} // namespace

// Returns the one shared list. The function-local static is built by table() on the first call
// only, and the language guarantees that this initialization runs once even when several threads
// call at the same moment.
const QList<Command>& commands() {
    static const QList<Command> list = table();
    return list;
}

// Looks a command up by its exact, case-sensitive name with a linear scan in table order; if two
// entries shared a name, the first would always win.
const Command* findCommand(const QString& name) {
    // The loop binds a reference into the list, so &c is the address of the stored entry, not of a
    // copy.
    for (const Command& c : commands())
        if (c.name == name) return &c;
    // An unknown name yields nullptr, so each caller must check the result. A found pointer points
    // into the static list from commands(), which nothing changes, so it stays valid for the rest
    // of the run.
    return nullptr;
}

// Assembles the page for zqc-admin --help from the command table, so every command appears without
// a second list to keep in step.
help::Page programPage() {
    help::Page p;
    // The program name on the page is fixed text, not taken from the command line.
    p.name = "zqc-admin";
    p.summary = "команди адміністрування бази даних ZQ Connect";
    // Three usage forms: a command with its parameters, help for one command, and the program's
    // own help or version.
    p.usage = {"zqc-admin КОМАНДА [ПАРАМЕТРИ]", "zqc-admin КОМАНДА --help", "zqc-admin --help | --version"};
    QStringList list;
    // Each command becomes one line: two spaces, the name padded to 14 characters, two spaces,
    // then the summary. For example, backup (6 characters) gets 8 padding spaces, so every summary
    // starts at column 19. leftJustified does not cut longer names, so a name over 14 characters
    // would push its summary out of line; queue-status, at 12, is the longest here.
    for (const Command& c : commands())
        list << QStringLiteral("  %1  %2").arg(c.name.leftJustified(14), c.summary);
    // The listing is followed by the meaning of the database argument that most commands share: a
    // file path goes to the embedded server, SERVER:PATH to a database server.
    p.description =
        "Команди:\n" + list.join('\n') +
        "\n\nБАЗА - ім'я бази даних: шлях до файлу відкривається вбудованим сервером,\n"
        "СЕРВЕР:ШЛЯХ - через сервер бази даних. Докладніше про команду: zqc-admin КОМАНДА --help.";
    // The login options come first and the general switches are appended after them, so the page
    // shows the database login options before --help, --version and --man-page.
    p.options = loginOptions();
    p.options << help::Option{"-h, --help", "ця довідка"} << help::Option{"--version", "версія програми"}
              << help::Option{"--man-page", "довідка всіх команд як сторінка man (troff)"};
    // Extra sections: the environment variables the commands read, the files they use by default,
    // and how a run as root behaves when the installed local folder is shared with the service.
    p.sections = {
        {"Середовище",
         "ISC_USER, ISC_PASSWORD - користувач і пароль бази даних, коли їх не задано параметрами\n"
         "ZQC_PORTAL_PASSWORD - пароль порталу трейдера для add-org\n"
         "FIREBIRD, FIREBIRD_LOCK - корінь і тека блокувань вбудованого сервера (за замовчуванням\n"
         "  local/firebird теки програми)"},
        {"Файли", "<тека програми>/deployment.ini - пароль адміністратора сервера за замовчуванням\n"
                  "<тека програми>/local/db/zqconnect.fd2 - вбудована база даних за замовчуванням\n"
                  "~/.config/Orvexa/ZQConnect.conf - налаштування користувача (set-portal, set-db-login)"},
        {"Користувач root",
         "Коли тека local встановленої програми спільна (належить користувачу сервісу і групі\n"
         "zqconnect), zqc-admin, запущена від root, працює від імені власника цієї теки:\n"
         "файли вбудованого сервера лишаються доступними сервісу і групі, а set-portal\n"
         "змінює налаштування сервісу."},
    };
    // Program-level codes only; each command's own page lists the more specific codes from its
    // table entry.
    p.exitCodes = {
        {kOk, "команду виконано"},
        {kFailed, "команда завершилася помилкою (див. довідку команди)"},
        {kUsageError, "неправильний командний рядок: невідома команда або параметр, не задано аргумент"}};
    // Built fresh on each call and returned by value, unlike the command list, which is built
    // once.
    return p;
}

} // namespace admin
