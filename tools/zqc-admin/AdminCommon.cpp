/*
 * Holds the helpers every zqc-admin command shares: a strict argument parser producing `Parsed`,
 * the login rule that turns options, environment, terminal input or the deployment default into a
 * user and password, opening a Firebird database with that login, and building a command's help
 * page. `setSettingsDatabaseBelow` must run before `parse`, because `parse` reads the file-scope
 * threshold it sets and may prepend `settingsDatabase()`. `open` goes through `login`, which
 * registers the connection with `FatalSignal` before anything else.
 */
#include "AdminCommon.h"

#include "base/FatalSignal.h"

#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace admin {
namespace {

// The four login spellings. `parse` treats each one not listed in a command's `valueOptions` as a
// database login option.
const QString kDbUser = QStringLiteral("--db-user");
const QString kDbPassword = QStringLiteral("--db-password");
const QString kUser = QStringLiteral("--user");
const QString kPassword = QStringLiteral("--password");

// Written by `setSettingsDatabaseBelow` and read by `parse`; 0 means no database is ever
// prepended.
int s_settingsDatabaseBelow = 0;

} // namespace

// A name of only whitespace trims to empty, so it falls back to the default database name derived
// from the program's folder.
QString settingsDatabase() {
    const Registry registry;
    const QString name = RegistrySettings::readConnectorFileDB(registry).trimmed();
    if (!name.isEmpty()) return name;
    ConnectorSite site;
    site.programFolder = QCoreApplication::applicationDirPath();
    return site.defaultDatabaseName();
}

void setSettingsDatabaseBelow(int below) {
    s_settingsDatabaseBelow = below;
}

QString readHidden(const QString& prompt) {
    // Without a terminal nothing is prompted or read.
    if (!::isatty(STDIN_FILENO)) return QString();
    // Echo goes off before the prompt shows, so no typed character is echoed.
    termios saved{};
    // If the terminal attributes cannot be read, echo stays as it is and nothing is restored
    // afterwards.
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // The prompt goes to standard error, so standard output carries only the command's output.
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    // Reads up to a newline or EOF; the newline itself is not kept.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(static_cast<char>(c));
    // The saved attributes are restored only after reading, and the newline follows because the
    // user's Enter was not echoed.
    if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

// The alias sentence is appended only when the command leaves that spelling to the database login.
QList<help::Option> loginOptions(bool userAlias, bool passwordAlias) {
    return {{QStringLiteral("--db-user КОРИСТУВАЧ"),
             QStringLiteral("вхід до бази даних: користувач бази (інакше ISC_USER, інакше SYSDBA)") +
                 (userAlias ? QStringLiteral(";\n--user - те саме") : QString())},
            {QStringLiteral("--db-password ПАРОЛЬ"),
             QStringLiteral("вхід до бази даних: пароль бази (інакше ISC_PASSWORD; для бази на\n"
                            "сервері в терміналі - запит без відлуння; інакше пароль з deployment.ini)") +
                 (passwordAlias ? QStringLiteral(";\n--password - те саме") : QString())}};
}

help::Page commandPage(const Command& command) {
    help::Page page;
    page.name = QStringLiteral("zqc-admin ") + command.name;
    page.summary = command.summary;
    page.usage = {page.name + (command.usage.isEmpty() ? QString() : QLatin1Char(' ') + command.usage)};
    page.description = command.description;
    page.options = command.options;
    if (command.usesDatabase) {
        // A command that takes --user or --password for something else (the
        // portal login of add-org) has no database alias of that spelling.
        const auto owns = [&command](const QString& option) {
            return std::any_of(
                command.options.cbegin(), command.options.cend(), [&option](const help::Option& o) {
                    // An exact spelling or one followed by a placeholder counts: "--user NAME"
                    // owns "--user", while "--username X" does not.
                    return o.spelling == option || o.spelling.startsWith(option + QLatin1Char(' '));
                });
        };
        page.options += loginOptions(!owns(QStringLiteral("--user")), !owns(QStringLiteral("--password")));
    }
    page.options << help::Option{QStringLiteral("-h, --help"), QStringLiteral("ця довідка")};
    page.exitCodes = command.exitCodes;
    // Every page gets exit code 2. The stable sort orders by code and keeps equal codes in their
    // given order, so {0, 1} plus 2 prints 0, 1, 2.
    page.exitCodes << help::ExitCode{kUsageError,
                                     QStringLiteral("неправильний командний рядок (невідомий параметр, "
                                                    "не задано аргумент або значення)")};
    std::stable_sort(page.exitCodes.begin(), page.exitCodes.end(),
                     [](const help::ExitCode& a, const help::ExitCode& b) { return a.code < b.code; });
    return page;
}

void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

int usageError(const QString& command, const QString& error) {
    print(stderr, QStringLiteral("zqc-admin %1: %2").arg(command, error));
    return kUsageError;
}

Parsed parse(const QStringList& args, const QStringList& valueOptions, const QStringList& flagOptions,
             int positionals) {
    Parsed p;
    // The login options the command did not claim for itself.
    QStringList login;
    // For example, a command listing "--user" and "--password" in `valueOptions` leaves only
    // "--db-user" and "--db-password" as login options.
    for (const QString& o : {kDbUser, kDbPassword, kUser, kPassword})
        if (!valueOptions.contains(o)) login << o;
    QHash<QString, QString> loginValues;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // Only the first "--" ends the options; any later "--" is taken as a positional argument.
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            if (p.positional.size() >= positionals) {
                p.error = QStringLiteral("Невідомий параметр: %1").arg(a);
                return p;
            }
            p.positional << a;
            continue;
        }
        // "--name=value": the value is what follows the first "=".
        std::optional<QString> inlineValue;
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            // Only the first "=" splits, so "--db-password=a=b" gives "a=b", and "--db-user="
            // gives an empty value.
            inlineValue = a.section(QLatin1Char('='), 1);
            a = a.section(QLatin1Char('='), 0, 0);
        }
        const bool isLogin = login.contains(a);
        if (valueOptions.contains(a) || isLogin) {
            // The next argument is taken as the value even when it starts with "-", as in
            // "--db-password -x".
            if (!inlineValue && i + 1 >= args.size()) {
                p.error = QStringLiteral("Параметр %1 потребує значення").arg(a);
                return p;
            }
            (isLogin ? loginValues : p.values).insert(a, inlineValue ? *inlineValue : args[++i]);
        } else if (flagOptions.contains(a)) {
            if (inlineValue) {
                p.error = QStringLiteral("Параметр %1 не має значення").arg(a);
                return p;
            }
            p.flags << a;
        } else if ((a.startsWith(QLatin1Char('-')) && a.size() > 1) || p.positional.size() >= positionals) {
            p.error = QStringLiteral("Невідомий параметр: %1").arg(args[i]);
            return p;
        } else {
            p.positional << a;
        }
    }
    // Prepending happens before the count checks, so the filled-in database satisfies them. With a
    // threshold of 2, the arguments "file.xml" become [database, file.xml].
    if (s_settingsDatabaseBelow > 0 && p.positional.size() < s_settingsDatabaseBelow)
        p.positional.prepend(settingsDatabase());
    // When both spellings are given, --db-user takes precedence over --user.
    p.dbUser = loginValues.value(kDbUser, loginValues.value(kUser));
    // An explicitly empty password still counts as given, so no prompt is shown for it.
    p.hasDbPassword = loginValues.contains(kDbPassword) || loginValues.contains(kPassword);
    p.dbPassword = loginValues.value(kDbPassword, loginValues.value(kPassword));
    if (positionals > 0 && p.positional.isEmpty())
        p.error = QStringLiteral("Не задано базу даних");
    else if (p.positional.size() < positionals)
        p.error = QStringLiteral("Не задано всі параметри команди");
    return p;
}

// A colon at index 0 or 1 means a drive letter or nothing remote: "C:\x" gives false, "srv:/db"
// gives true, and "/a/b:c" gives false because the head has "/". With no colon, the index is -1
// and the result is false.
bool isRemoteName(const QString& name) {
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 1) return false;
    const QString head = name.left(colon);
    return !head.contains(QLatin1Char('/')) && !head.contains(QLatin1Char('\\'));
}

Login login(const Parsed& p, const QString& connection) {
    // The database a fault of the engine is told with.
    FatalSignal::setDatabase(connection);
    Login l;
    // The order is the option, then ISC_USER, then SYSDBA.
    l.user = p.dbUser.isEmpty() ? qEnvironmentVariable("ISC_USER") : p.dbUser;
    if (l.user.isEmpty()) l.user = QStringLiteral("SYSDBA");
    if (p.hasDbPassword)
        l.password = p.dbPassword;
    else
        l.password = qEnvironmentVariable("ISC_PASSWORD");
    // The embedded engine does not check passwords; a server does.
    if (l.password.isEmpty() && !p.hasDbPassword && isRemoteName(connection))
        l.password = readHidden(QStringLiteral("Пароль користувача %1 для %2: ").arg(l.user, connection));
    if (l.password.isEmpty()) {
        l.password = DeploymentSettings::current().defaultAdminPassword();
        // The warning is printed only for server connections.
        if (isRemoteName(connection))
            print(stderr, QStringLiteral("Увага: для %1 використано пароль адміністратора за замовчуванням "
                                         "(deployment.ini)")
                              .arg(connection));
    }
    return l;
}

bool open(FbDatabase& db, const QString& connection, const Parsed& p, const QString& userOption,
          const QString& passwordOption) {
    // Works on a copy so the caller's `Parsed` is left unchanged; the command's own options
    // override the login options.
    Parsed effective = p;
    if (!userOption.isEmpty() && p.values.contains(userOption)) effective.dbUser = p.values.value(userOption);
    if (!passwordOption.isEmpty() && p.values.contains(passwordOption)) {
        effective.dbPassword = p.values.value(passwordOption);
        effective.hasDbPassword = true;
    }
    const Login l = login(effective, connection);
    db.setDatabaseName(connection);
    db.setParams(connectorParams(l.user, l.password));
    try {
        db.open();
        return true;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося відкрити базу даних %1:\n%2").arg(connection, e.text()));
        return false;
    }
}

} // namespace admin
