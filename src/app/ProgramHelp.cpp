/*
 * Parses the program's command line and answers help, version and manual-page requests. parse()
 * first walks the arguments by hand: it drops Qt's toolkit options, turns -A into autoStart,
 * lower-cases long options and collects arguments after "--". The remainder goes to
 * QCommandLineParser, and then the positional arguments and --metrics are checked. page() builds
 * the help page that help::plainText and help::manPage render, and handle() decides from parse()
 * whether to print something and exit or to let the program run.
 */
#include "app/ProgramHelp.h"

#include "base/ListenAddress.h"
#include "base/StartupValues.h"
#include "portal/ExchangeService.h"

#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>

namespace ProgramHelp {
namespace {

// Converted to the local 8-bit encoding and flushed at once, so the text is out before the process
// returns its exit code.
void write(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

// Options of Qt itself (QGuiApplication and the X11 platform), which it
// accepts with one dash or two; those with a value take the next argument
// unless written "--name=value".
const QStringList& toolkitOptionsWithValue() {
    // Matched case-sensitively against the name stripped of its dashes and of anything from "=".
    static const QStringList names{QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
                                   QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
                                   QStringLiteral("style"),           QStringLiteral("stylesheet"),
                                   QStringLiteral("display"),         QStringLiteral("geometry"),
                                   QStringLiteral("title"),           QStringLiteral("name")};
    return names;
}
const QStringList& toolkitFlags() {
    static const QStringList names{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                   QStringLiteral("sync"), QStringLiteral("nograb"),
                                   QStringLiteral("dograb")};
    return names;
}

// Case-insensitive, so "/a", "a" and "A" all count.
bool isLegacyStart(const QString& arg) {
    const QString up = arg.toUpper();
    return up == QLatin1String("/A") || up == QLatin1String("A");
}

QString unknownOption(const QString& arg) {
    return QStringLiteral("невідомий параметр %1").arg(arg);
}

} // namespace

bool parse(const QStringList& args, CommandLine& line, QString& error) {
    // Reset first so the result holds nothing from an earlier call.
    line = CommandLine{};
    // Toolkit options and the legacy forms are taken out first; the rest
    // goes to the parser, long options in lower case.
    QStringList rest{args.value(0, QStringLiteral("ZQConnect"))};
    // Arguments after "--" are held apart so the parser never sees them as options.
    QStringList positional;
    bool optionsEnded = false;
    // Starts at 1 because index 0, the program name, is already the first item of rest.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded) {
            positional << a;
            continue;
        }
        // The "--" itself is dropped; every later argument is positional, even one that begins
        // with a dash.
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Checked before the dash branch so that -a or -A never reaches the parser as an unknown
        // short option.
        if (a.compare(QLatin1String("-A"), Qt::CaseInsensitive) == 0) {
            line.autoStart = true;
            continue;
        }
        // A lone "-" has size 1 and is taken as positional.
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            const bool twoDashes = a.startsWith(QLatin1String("--"));
            const QString body = a.mid(twoDashes ? 2 : 1);
            // For example "--Metrics=9464" gives the body "Metrics=9464", the name "Metrics" and
            // hasValue true.
            const QString name = body.section(QLatin1Char('='), 0, 0);
            const bool hasValue = body.contains(QLatin1Char('='));
            if (toolkitOptionsWithValue().contains(name)) {
                // Without "=", the next argument is the value and is skipped by advancing i; when
                // there is none, for example a trailing "-style", the line is rejected.
                if (!hasValue && ++i >= args.size()) {
                    error = QStringLiteral("після %1 потрібне значення").arg(a);
                    return false;
                }
                continue;
            }
            // A toolkit flag written with "=value" falls through and is treated like any other
            // option.
            if (toolkitFlags().contains(name) && !hasValue) continue;
            // Single-dash options go on unchanged, case included, so the parser judges them.
            if (!twoDashes) {
                rest << a;
                continue;
            }
            const QString lower = name.toLower();
            // Only the name is lower-cased: "--Metrics=Host:1" becomes "--metrics=Host:1".
            rest << (hasValue ? QStringLiteral("--%1=%2").arg(lower, body.section(QLatin1Char('='), 1))
                              : QStringLiteral("--") + lower);
            // A value given apart goes with its option.
            if (lower == QLatin1String("metrics") && !hasValue && i + 1 < args.size()) rest << args[++i];
            continue;
        }
        positional << a;
    }
    QCommandLineParser parser;
    // Options after a positional argument are still parsed as options.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption service(QStringLiteral("service"));
    // Only --metrics takes a value; the others are flags.
    const QCommandLineOption metrics(QStringLiteral("metrics"), QString(), QStringLiteral("address"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption manPage(QStringLiteral("man-page"));
    parser.addOptions({service, metrics, helpOption, version, manPage});
    // rest still starts with the program name, which QCommandLineParser skips.
    if (!parser.parse(rest)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.first();
            // A cluster of one-letter options ("-V", "-service") is named as written.
            QString written = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            for (const QString& a : rest.mid(1)) {
                if (name.size() == 1 && a.startsWith(QLatin1Char('-')) &&
                    !a.startsWith(QLatin1String("--")) && a.contains(name)) {
                    written = a;
                    break;
                }
            }
            error = unknownOption(written);
        } else if (rest.last().compare(QLatin1String("--metrics"), Qt::CaseInsensitive) == 0) {
            error =
                QStringLiteral("після --metrics потрібна адреса: [АДРЕСА:]ПОРТ, наприклад 127.0.0.1:9464");
        } else {
            error = QStringLiteral("неправильний командний рядок (%1)").arg(parser.errorText());
        }
        return false;
    }
    // The parser's positionals come first, so an error names one of those before any argument
    // after "--".
    positional = parser.positionalArguments() + positional;
    for (const QString& a : std::as_const(positional)) {
        // Each leftover argument must be the legacy A; repeats are allowed and only set autoStart.
        if (!isLegacyStart(a)) {
            error = QStringLiteral("зайвий аргумент %1").arg(a);
            return false;
        }
        line.autoStart = true;
    }
    line.service = parser.isSet(service);
    line.help = parser.isSet(helpOption);
    line.version = parser.isSet(version);
    line.manPage = parser.isSet(manPage);
    if (parser.isSet(metrics)) {
        // When the option is repeated the last value wins, for example "--metrics=1 --metrics=2"
        // keeps "2".
        line.metrics = parser.values(metrics).constLast();
        // It is also accepted beside help, version or man-page, so those requests still get their
        // answer.
        if (!line.service && !line.help && !line.version && !line.manPage) {
            error = QStringLiteral("--metrics діє лише разом з --service");
            return false;
        }
        QHostAddress address;
        quint16 port = 0;
        QString reason;
        // The address is only checked here; the parsed address and port are discarded and
        // line.metrics keeps the text.
        if (!ListenAddress::parse(line.metrics, address, port, reason)) {
            error = reason;
            return false;
        }
    }
    return true;
}

// Rebuilt on each call; handle() calls it only when help or the manual page is printed.
help::Page page() {
    help::Page p;
    p.name = QStringLiteral("ZQConnect");
    p.summary = QStringLiteral("ZQ Office™. ZQ Connect: обмін повідомленнями з порталом трейдера");
    p.usage = {QStringLiteral("ZQConnect [/A]"),
               QStringLiteral("ZQConnect --service [--metrics=[АДРЕСА:]ПОРТ]"),
               QStringLiteral("ZQConnect --help | --version")};
    // %1 is AbortGraceMs divided by 1000 in integer arithmetic, so a grace of 2500 ms would show
    // as 2.
    p.description =
        QStringLiteral(
            "Без параметрів відкриває вікно програми на базі даних ZQ Connect: бази, збереженої\n"
            "в налаштуваннях користувача, інакше вбудованої бази local/db/zqconnect.fd2 теки програми.\n"
            "Програми комплексу ставлять повідомлення в чергу ZQC_IO_OUT; запущений сервіс обміну\n"
            "надсилає їх на портал трейдера і записує відповіді.\n"
            "\n"
            "З параметром --service той самий обмін працює без вікна (для сервера): рядки журналу\n"
            "виводяться у стандартний вивід і у щоденний файл журналу.\n"
            "\n"
            "SIGTERM, SIGINT і SIGHUP однаково завершують програму (вікно і --service) без втрат:\n"
            "сервіс зупиняється після запису повідомлення, що саме надсилається (відповідь порталу\n"
            "на нього очікується до %1 с, запит без відповіді за цей час переривається, і\n"
            "повідомлення буде надіслано після наступного запуску), вікно записує свої\n"
            "налаштування, база даних закривається, код завершення 0. SIGHUP не перечитує\n"
            "налаштувань: щоб застосувати змінені, запустіть програму знову\n"
            "(systemctl restart zqconnect).\n"
            "\n"
            "Параметри пишуться як у програмах GNU: --metrics=127.0.0.1:9464 або --metrics 9464;\n"
            "-- завершує параметри. Невідомий параметр (з одним дефісом чи з двома) - помилка.\n"
            "Параметри самої бібліотеки Qt (-platform, -style ...) передаються їй.\n"
            "\n"
            "Під systemd (служба zqconnect, Type=notify) сервіс повідомляє про готовність, коли\n"
            "базу даних відкрито і перший прохід заплановано, після кожного проходу - короткий\n"
            "стан черги (systemctl status zqconnect) і підтримує сторожовий таймер (WatchdogSec=).\n"
            "Коли вивід іде в системний журнал, кожен запис журналу - окремий запис systemd без\n"
            "власної позначки часу, з пріоритетом, який дав йому автор (помилка 3, попередження 4,\n"
            "примітка 5, інформація 6), і для рядків про повідомлення - полями ZQ_MESSAGE_ID, ZQ_TIN,\n"
            "ZQ_OUTCOME (journalctl -u zqconnect -p warning показує саме збої).")
            .arg(ExchangeService::AbortGraceMs / 1000);
    // Each pair is the option as shown and its explanation.
    p.options = {
        {QStringLiteral("/A, -A, A"), QStringLiteral("запустити сервіс обміну, щойно відкриється вікно")},
        {QStringLiteral("--service"), QStringLiteral("сервіс обміну без вікна")},
        {QStringLiteral("--metrics=[АДРЕСА:]ПОРТ"),
         QStringLiteral(
             "для --service: метрики у текстовому форматі Prometheus на http://АДРЕСА:ПОРТ/metrics\n"
             "(лише ПОРТ - на 127.0.0.1); без паролів і вмісту повідомлень")},
        {QStringLiteral("-h, --help"), QStringLiteral("показати цю довідку і завершити роботу")},
        {QStringLiteral("--version"), QStringLiteral("показати версію програми і завершити роботу")},
        {QStringLiteral("--man-page"), QStringLiteral("вивести цю довідку як сторінку man (troff)")},
        {QStringLiteral("--"), QStringLiteral("кінець параметрів")},
    };
    // Each pair is a section title and its body text; lines indented by two spaces continue the
    // previous entry.
    p.sections = {
        {QStringLiteral("Файли"),
         QStringLiteral("/etc/zqconnect/deployment.ini, потім <тека програми>/deployment.ini - значення\n"
                        "  установки (пароль адміністратора сервера за замовчуванням, адреса і простір імен\n"
                        "  порталу, ServiceMetrics - адреса метрик сервісу, як --metrics; LogKeepDays - скільки\n"
                        "  днів зберігати щоденні журнали, AttemptsKeepDays - невдалі спроби доставки в базі\n"
                        "  даних, обидва типово 90); ключ із /etc має перевагу; програма лише читає їх\n"
                        "~/.config/Orvexa/ZQConnect.conf - налаштування користувача: база даних ZQ Connect\n"
                        "  (ZQConnectFileDB, DBUser, DBUserPass - задається zqc-admin set-db-login), адреса\n"
                        "  сервісу, проксі\n"
                        "<тека програми>/local/db/zqconnect.fd2 - вбудована база даних за замовчуванням\n"
                        "~/.local/share/ZQConnect/ZQConnect-рррр-мм-дд.log - щоденний журнал (у самій теці даних;\n"
                        "  у підтеці Log - лише протоколи оновлення UP-*.txt)")},
    };
    p.sections.append(
        {QStringLiteral("Користувач root"),
         QStringLiteral(
             "Вбудований сервер бази даних від імені root працює лише в теці блокувань, яку ніхто,\n"
             "крім root, не може змінити. Коли тека блокувань установки спільна для групи (пакет:\n"
             "група zqconnect), --service від root працює від імені її власника, а вікно від root\n"
             "не відкривається (код 7): відкрийте його від імені користувача групи.")});
    p.sections.append(
        {QStringLiteral("Середовище"),
         QStringLiteral("ISC_USER, ISC_PASSWORD - для --service: користувач і пароль бази даних (наприклад,\n"
                        "  з файлу EnvironmentFile= служби з правами 0600); мають перевагу над збереженими\n"
                        "NOTIFY_SOCKET, WATCHDOG_USEC - задає systemd: готовність, стан і сторожовий таймер\n"
                        "JOURNAL_STREAM - задає systemd: записи йдуть у журнал через його сокет, кожен зі\n"
                        "  своїм пріоритетом")});
    // Pairs each ProgramExit code with its meaning on the help page.
    p.exitCodes = {
        {ProgramExit::Ok, QStringLiteral("програму закрито; сервіс (--service) зупинено сигналом")},
        {ProgramExit::Failed, QStringLiteral("непередбачена помилка; для --service: невірна адреса метрик "
                                             "ServiceMetrics у deployment.ini")},
        {ProgramExit::Usage,
         QStringLiteral("неправильний командний рядок (невідомий параметр, зайвий аргумент, "
                        "не задано або невірне значення)")},
        {ProgramExit::NoCredentials,
         QStringLiteral("--service: поточне підприємство без коду (TIN), користувача або пароля порталу")},
        {ProgramExit::OldSchema,
         QStringLiteral("--service: версія бази даних нижча за потрібну (оновіть: zqc-admin update-db)")},
        {ProgramExit::NoDatabase,
         QStringLiteral("--service: немає підключення до бази даних або її не прочитано")},
        {ProgramExit::NoDisplay,
         QStringLiteral("немає графічного дисплея для вікна (DISPLAY, WAYLAND_DISPLAY)")},
        {ProgramExit::RootInSharedFolder,
         QStringLiteral("вікно запущено від імені root у спільній установці (відкрийте його від імені "
                        "користувача групи установки)")},
    };
    return p;
}

// Help is tested first, then the parse error, version and manual page, in that order; only a valid
// line asking for none of these returns nothing.
std::optional<int> handle(const QStringList& args, CommandLine* parsed) {
    CommandLine line;
    QString error;
    const bool valid = parse(args, line, error);
    // Help wins over anything else on the line, as GNU programs do.
    const auto asksForHelp = [&args] {
        for (const QString& a : args.mid(1)) {
            if (a == QLatin1String("--")) return false;
            if (a == QLatin1String("-h") || a.compare(QLatin1String("--help"), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    // For example "--bogus --help" fails to parse, yet prints the help and returns Ok.
    if (line.help || (!valid && asksForHelp())) {
        write(stdout, help::plainText(page()));
        return ProgramExit::Ok;
    }
    if (!valid) {
        write(stderr, QStringLiteral("ZQConnect: %1\nДовідка: ZQConnect --help\n").arg(error));
        return ProgramExit::Usage;
    }
    // When both are given, --version wins over --man-page.
    if (line.version) {
        write(stdout, QStringLiteral("ZQConnect %1\n").arg(program::version()));
        return ProgramExit::Ok;
    }
    if (line.manPage) {
        write(stdout, help::manPage(page(), {}, program::version()));
        return ProgramExit::Ok;
    }
    // Filled only on the path where the program goes on to run.
    if (parsed) *parsed = line;
    return std::nullopt;
}

} // namespace ProgramHelp
