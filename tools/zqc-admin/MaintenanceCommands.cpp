#include "MaintenanceCommands.h"

#include "AdminCommon.h"

#include "base/HtmlToText.h"
#include "base/UserPrompt.h"
#include "config/DeploymentSettings.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "data/fb/FbServiceManager.h"
#include "data/fb/FbTableCounts.h"
#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceNames.h"
#include "maintenance/ServiceRunner.h"

#include <QCoreApplication>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace admin;
using namespace MaintenanceNames;

namespace {

const QStringList kValueOptions{};

// Exit codes besides 0 (success), 1 (failure) and 2 (usage).
constexpr int kInUse = 3;
constexpr int kVerifyMismatch = 4;
constexpr int kRestoredAside = 5;

// The dialogs of the window become lines on standard error.
class StderrPrompt : public UserPrompt {
public:
    int ask(const QString& html, MessageKind, Buttons buttons) override {
        QString text = html;
        text.replace(QStringLiteral("<br>"), QStringLiteral("\n"), Qt::CaseInsensitive);
        print(stderr, HtmlToText(text));
        return buttons.testFlag(MessageButton::Ok) ? mrOk : mrNo;
    }
};

// Embedded actions run in a child zqc-admin, as the window runs them: a
// fault of the engine during the action (a damaged database can make the
// engine's validation fault) ends that child, and this command says so and
// ends with its own status.
void runEmbeddedServicesInChild() {
    FbServiceManager::setEmbeddedServiceHelper(QCoreApplication::applicationFilePath());
}

DatabaseMaintenance::Settings settingsOf(const Login& login) {
    runEmbeddedServicesInChild();
    DatabaseMaintenance::Settings s;
    s.adminUser = login.user;
    s.adminPassword = login.password;
    s.supportPhones = DeploymentSettings::current().supportPhones();
    return s;
}

DatabaseMaintenance::Sinks sinksOf(UserPrompt& prompt) {
    DatabaseMaintenance::Sinks s;
    s.appendLine = [](const QString& line) {
        print(stdout, line);
        std::fflush(stdout);
    };
    s.prompt = &prompt;
    return s;
}

// The users attached to `name` besides this process; -1 when it cannot be
// opened (the run itself then says why).
int attachedUsers(const QString& name, const Login& login) {
    FbDatabase db;
    db.setDatabaseName(name);
    db.setParams(connectorParams(login.user, login.password));
    try {
        db.open();
        const int users = FbDatabaseInfo::attachedUserCount(db);
        db.close();
        return users;
    } catch (const FbError&) {
        return -1;
    }
}

#ifdef Q_OS_UNIX
// The same for a database of the in-process engine, asked in a child of
// this process: a damaged database can make the engine fault as it
// attaches, and the command must live on to say so (its own run, in a
// child as well, then reports the fault). Nothing of the engine is loaded
// here yet and no other thread runs, so the child may use it after fork().
int attachedUsersInChild(const QString& name, const Login& login) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            ::signal(s, SIG_DFL); // told by the parent, not here
        struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int users = attachedUsers(name, login);
        (void)!::write(fds[1], &users, sizeof users);
        ::_exit(0);
    }
    ::close(fds[1]);
    int users = -1;
    ssize_t n;
    do {
        n = ::read(fds[0], &users, sizeof users);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof users)) users = -1;
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return users;
}
#endif

// The exclusive-access rule of the window: refused while others are
// attached. A database that cannot be opened is left to the run itself.
bool othersAttached(const QString& name, const Login& login, const QString& what) {
#ifdef Q_OS_UNIX
    const int users =
        serviceHost(name).isEmpty() ? attachedUsersInChild(name, login) : attachedUsers(name, login);
#else
    const int users = attachedUsers(name, login);
#endif
    if (users < 2) return false;
    print(stderr,
          QStringLiteral("Проведення %1 бази даних %2 неможливе!\nБазу даних використовують %3 користувачів.")
              .arg(what, name)
              .arg(users - 1));
    return true;
}

Parsed parseOrUsage(const QStringList& args, const QStringList& flags, int positionals, int required,
                    bool& ok) {
    Parsed p = parse(args, kValueOptions, flags, positionals);
    // optional trailing positionals
    if (p.error == QStringLiteral("Не задано всі параметри команди") && p.positional.size() >= required)
        p.error.clear();
    ok = p.error.isEmpty();
    if (!ok) print(stderr, p.error);
    return p;
}

// The connection string of a file on the server that holds `name`.
QString onSameServer(const QString& name, const QString& file) {
    const QString server = DBServerName(name);
    return server.isEmpty() ? file : server + QLatin1Char(':') + file;
}

// Restores `backupFile` into a temporary database beside it, compares the
// row counts of every table with `name` and deletes the temporary database.
int verifyBackup(const QString& name, const QString& backupFile, const Login& login) {
    print(stdout, QStringLiteral("Перевірка BackUp файлу: ") + backupFile);
    const QString tempFile =
        joinPath(folderOf(backupFile), QStringLiteral("zqc-verify-") +
                                           QUuid::createUuid().toString(QUuid::Id128).left(12) +
                                           QStringLiteral(".fdb"));
    const QString tempName = onSameServer(name, tempFile);
    std::shared_ptr<FbClient> client;
    try {
        client = FbClient::load();
    } catch (const FbError& e) {
        print(stderr, e.text());
        return kFailed;
    }
    const QString host = serviceHost(name);
    const ServiceRunner::Outcome restored = ServiceRunner::run(
        [&](const ServiceRunner::LineHandler& onLine) {
            FbServiceManager services(client, host, login.user, login.password);
            FbServiceManager::RestoreOptions o;
            o.replace = false;
            o.pageSize = 8192;
            o.verbose = false;
            o.sendBackup = DatabaseMaintenance::sendsBackup(name, backupFile);
            services.restore(backupFile, tempFile, o, onLine);
        },
        {});
    auto dropTemp = [&] {
        FbDatabase temp;
        temp.setDatabaseName(tempName);
        temp.setParams(connectorParams(login.user, login.password));
        try {
            temp.open();
            temp.drop();
        } catch (const FbError& e) {
            print(stderr, QStringLiteral("Тимчасову базу даних %1 не видалено: %2").arg(tempName, e.text()));
        }
    };
    if (!restored.ok) {
        print(stderr, QStringLiteral("Restore BackUp файлу у тимчасову базу даних не вдався:\n") +
                          restored.errorText);
        dropTemp();
        return kVerifyMismatch;
    }

    QList<FbTableCounts::TableCount> source, copy;
    try {
        FbDatabase db;
        db.setDatabaseName(name);
        db.setParams(connectorParams(login.user, login.password));
        db.open();
        source = FbTableCounts::read(db);
        db.close();
        FbDatabase temp;
        temp.setDatabaseName(tempName);
        temp.setParams(connectorParams(login.user, login.password));
        temp.open();
        copy = FbTableCounts::read(temp);
        temp.close();
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося порівняти таблиці: ") + e.text());
        dropTemp();
        return kFailed;
    }
    dropTemp();

    int mismatches = 0;
    qint64 rows = 0;
    for (const FbTableCounts::TableCount& s : std::as_const(source)) {
        const auto it = std::find_if(copy.cbegin(), copy.cend(),
                                     [&](const FbTableCounts::TableCount& c) { return c.table == s.table; });
        rows += s.rows;
        if (it == copy.cend()) {
            ++mismatches;
            print(stdout, QStringLiteral("  %1: %2 рядків, у копії таблиці немає").arg(s.table).arg(s.rows));
        } else if (it->rows != s.rows) {
            ++mismatches;
            print(stdout,
                  QStringLiteral("  %1: %2 рядків, у копії %3").arg(s.table).arg(s.rows).arg(it->rows));
        }
    }
    for (const FbTableCounts::TableCount& c : std::as_const(copy)) {
        if (std::none_of(source.cbegin(), source.cend(),
                         [&](const FbTableCounts::TableCount& s) { return s.table == c.table; })) {
            ++mismatches;
            print(stdout, QStringLiteral("  %1: таблиці немає в базі даних, у копії %2 рядків")
                              .arg(c.table)
                              .arg(c.rows));
        }
    }
    if (mismatches == 0) {
        print(stdout, QStringLiteral("BackUp перевірено: %1 таблиць, %2 рядків, кількості рядків збігаються")
                          .arg(source.size())
                          .arg(rows));
        return 0;
    }
    print(stdout, QStringLiteral("BackUp не відповідає базі даних: розбіжностей %1").arg(mismatches));
    return kVerifyMismatch;
}

} // namespace

int MaintenanceCommands::backup(const QStringList& args) {
    bool ok = false;
    const Parsed p = parseOrUsage(args, {QStringLiteral("--verify")}, 2, 1, ok);
    if (!ok) return kUsageError;
    const QString name = p.connection();
    const Login login = admin::login(p, name);
    StderrPrompt prompt;
    DatabaseMaintenance ops(settingsOf(login), sinksOf(prompt));
    const bool done =
        p.positional.size() > 1 ? ops.DBBackUpTo(name, p.positional.at(1)) : ops.DBBackUp(name, {});
    if (!done) return kFailed;
    if (p.flags.contains(QStringLiteral("--verify"))) return verifyBackup(name, ops.lastBackupFile(), login);
    return 0;
}

int MaintenanceCommands::restore(const QStringList& args) {
    bool ok = false;
    const Parsed p = parseOrUsage(args, {}, 2, 2, ok);
    if (!ok) return kUsageError;
    const QString file = p.positional.at(0);
    const QString name = p.positional.at(1);
    const Login login = admin::login(p, name);
    if (othersAttached(name, login, QStringLiteral("Restore"))) return kInUse;
    StderrPrompt prompt;
    DatabaseMaintenance ops(settingsOf(login), sinksOf(prompt));
    if (ops.DBRestore(name, file)) return 0;
    return ops.restoredAside().isEmpty() ? kFailed : kRestoredAside;
}

int MaintenanceCommands::validate(const QStringList& args) {
    bool ok = false;
    const Parsed p = parseOrUsage(args, {QStringLiteral("--mend")}, 1, 1, ok);
    if (!ok) return kUsageError;
    const QString name = p.connection();
    const Login login = admin::login(p, name);
    if (othersAttached(name, login, QStringLiteral("перевірки"))) return kInUse;
    StderrPrompt prompt;
    DatabaseMaintenance ops(settingsOf(login), sinksOf(prompt));
    const bool mend = p.flags.contains(QStringLiteral("--mend"));
    return (mend ? ops.DBMend(name) : ops.DBValidate(name)) ? 0 : kFailed;
}
