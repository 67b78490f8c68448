#include "app/ProgramHelp.h"

#include "base/StartupValues.h"
#include "portal/ExchangeService.h"

#include <cstdio>

namespace ProgramHelp {
namespace {

void write(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

bool isOneOf(const QString& arg, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (arg.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Options of Qt itself, which it also accepts with two dashes.
bool isToolkitOption(const QString& arg) {
    static const QStringList names{QStringLiteral("platform"),
                                   QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),
                                   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"),
                                   QStringLiteral("qwindowicon"),
                                   QStringLiteral("qwindowtitle"),
                                   QStringLiteral("reverse"),
                                   QStringLiteral("session"),
                                   QStringLiteral("style"),
                                   QStringLiteral("stylesheet"),
                                   QStringLiteral("widgetcount"),
                                   QStringLiteral("display"),
                                   QStringLiteral("geometry"),
                                   QStringLiteral("title"),
                                   QStringLiteral("name"),
                                   QStringLiteral("sync"),
                                   QStringLiteral("nograb"),
                                   QStringLiteral("dograb")};
    return names.contains(arg.mid(2).section(QLatin1Char('='), 0, 0));
}

} // namespace

help::Page page() {
    help::Page p;
    p.name = QStringLiteral("ZQConnect");
    p.summary = QStringLiteral("ZQ Office™. ZQ Connect: обмін повідомленнями з порталом трейдера");
    p.usage = {QStringLiteral("ZQConnect [/A]"), QStringLiteral("ZQConnect --service [--metrics [АДРЕСА:]ПОРТ]"),
               QStringLiteral("ZQConnect --help | --version")};
    p.description =
        QStringLiteral(
            "Без параметрів відкриває вікно програми на базі даних ZQ Connect: бази, збереженої\n"
            "в налаштуваннях користувача, інакше вбудованої бази local/db/zqconnect.fd2 теки програми.\n"
            "Програми комплексу ставлять повідомлення в чергу ZQC_IO_OUT; запущений сервіс обміну\n"
            "надсилає їх на портал трейдера і записує відповіді.\n"
            "\n"
            "З параметром --service той самий обмін працює без вікна (для сервера): рядки журналу\n"
            "виводяться у стандартний вивід і у щоденний файл журналу; SIGTERM або SIGINT\n"
            "зупиняють сервіс після запису повідомлення, що саме надсилається: відповідь порталу\n"
            "на нього очікується до %1 с, запит без відповіді за цей час переривається, і\n"
            "повідомлення буде надіслано після наступного запуску.\n"
            "\n"
            "Під systemd (служба zqconnect, Type=notify) сервіс повідомляє про готовність, коли\n"
            "базу даних відкрито і перший прохід заплановано, після кожного проходу - короткий\n"
            "стан черги (systemctl status zqconnect) і підтримує сторожовий таймер (WatchdogSec=).\n"
            "Коли вивід іде в системний журнал, кожен запис журналу - окремий запис systemd без\n"
            "власної позначки часу, з пріоритетом, який дав йому автор (помилка 3, попередження 4,\n"
            "примітка 5, інформація 6), і для рядків про повідомлення - полями ZQ_MESSAGE_ID, ZQ_TIN,\n"
            "ZQ_OUTCOME (journalctl -u zqconnect -p warning показує саме збої).")
            .arg(ExchangeService::AbortGraceMs / 1000);
    p.options = {
        {QStringLiteral("/A, -A, A"), QStringLiteral("запустити сервіс обміну, щойно відкриється вікно")},
        {QStringLiteral("--service"), QStringLiteral("сервіс обміну без вікна")},
        {QStringLiteral("--metrics [АДРЕСА:]ПОРТ"),
         QStringLiteral("для --service: метрики у текстовому форматі Prometheus на http://АДРЕСА:ПОРТ/metrics\n"
                        "(лише ПОРТ - на 127.0.0.1); без паролів і вмісту повідомлень")},
        {QStringLiteral("-h, --help"), QStringLiteral("показати цю довідку і завершити роботу")},
        {QStringLiteral("--version"), QStringLiteral("показати версію програми і завершити роботу")},
        {QStringLiteral("--man-page"), QStringLiteral("вивести цю довідку як сторінку man (troff)")},
    };
    p.sections = {
        {QStringLiteral("Файли"),
         QStringLiteral(
             "<тека програми>/deployment.ini - значення установки (пароль адміністратора сервера\n"
             "  за замовчуванням, адреса і простір імен порталу, ServiceMetrics - адреса метрик\n"
             "  сервісу, як --metrics; LogKeepDays - скільки днів зберігати щоденні журнали,\n"
             "  AttemptsKeepDays - невдалі спроби доставки в базі даних, обидва типово 90);\n"
             "  програма лише читає його\n"
             "~/.config/Orvexa/ZQConnect.conf - налаштування користувача: база даних ZQ Connect\n"
             "  (ZQConnectFileDB, DBUser, DBUserPass - задається zqc-admin set-db-login), адреса\n"
             "  сервісу, проксі\n"
             "<тека програми>/local/db/zqconnect.fd2 - вбудована база даних за замовчуванням\n"
             "~/.local/share/ZQConnect/ZQConnect-рррр-мм-дд.log - щоденний журнал (у самій теці даних;\n"
             "  у підтеці Log - лише протоколи оновлення UP-*.txt)")},
    };
    p.sections.append(
        {QStringLiteral("Середовище"),
         QStringLiteral("ISC_USER, ISC_PASSWORD - для --service: користувач і пароль бази даних (наприклад,\n"
                        "  з файлу EnvironmentFile= служби з правами 0600); мають перевагу над збереженими\n"
                        "NOTIFY_SOCKET, WATCHDOG_USEC - задає systemd: готовність, стан і сторожовий таймер\n"
                        "JOURNAL_STREAM - задає systemd: записи йдуть у журнал через його сокет, кожен зі\n"
                        "  своїм пріоритетом")});
    p.exitCodes = {
        {0, QStringLiteral("програму закрито; сервіс (--service) зупинено сигналом")},
        {2, QStringLiteral(
                "невідомий параметр командного рядка; для --service: немає підключення до бази даних")},
        {3, QStringLiteral("--service: поточне підприємство без коду (TIN), користувача або пароля порталу")},
        {4, QStringLiteral("--service: версія бази даних нижча за потрібну (оновіть: zqc-admin update-db)")},
    };
    return p;
}

std::optional<int> handle(const QStringList& args) {
    const QStringList given = args.mid(1);
    for (const QString& a : given) {
        if (isOneOf(a, {"--help", "-h"})) {
            write(stdout, help::plainText(page()));
            return 0;
        }
    }
    for (const QString& a : given) {
        if (isOneOf(a, {"--version"})) {
            write(stdout, QStringLiteral("ZQConnect %1\n").arg(program::version()));
            return 0;
        }
        if (isOneOf(a, {"--man-page"})) {
            write(stdout, help::manPage(page(), {}, program::version()));
            return 0;
        }
    }
    for (const QString& a : given) {
        if (a.startsWith(QLatin1String("--")) && !isOneOf(a, {"--service", "--metrics"}) && !isToolkitOption(a)) {
            write(stderr,
                  QStringLiteral("ZQConnect: невідомий параметр %1\nДовідка: ZQConnect --help\n").arg(a));
            return 2;
        }
    }
    return std::nullopt;
}

} // namespace ProgramHelp
