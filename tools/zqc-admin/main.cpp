// zqc-admin: small administration commands for a connector database.
//   zqc-admin create-db PATH [--user U] [--password P]
//   zqc-admin update-db | run-script ... (UpdateCommands.h)
//   zqc-admin enqueue | add-org | queue-status | set-portal ... (QueueCommands.h)
//   zqc-admin test-mail ... (MailCommands.h)
// A plain PATH is opened embedded, HOST:PATH through the server.

#include "AdminCommon.h"
#include "MailCommands.h"
#include "QueueCommands.h"
#include "UpdateCommands.h"
#include "config/DeploymentSettings.h"
#include "data/ConnectorSchema.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {
using admin::print;

int usage() {
    print(stderr,
          QStringLiteral("Використання: zqc-admin create-db ШЛЯХ [--user КОРИСТУВАЧ] [--password ПАРОЛЬ]\n"
                         "  ШЛЯХ без імені сервера відкривається вбудованим сервером,\n"
                         "  СЕРВЕР:ШЛЯХ - через сервер бази даних.\n") +
              UpdateCommands::usageText() + QStringLiteral("\n") + QueueCommands::usageText() +
              QStringLiteral("\n") + MailCommands::usageText());
    return 64;
}

// "host:path" names a server; "C:\..." (one letter) and "/path" do not.
bool isRemoteName(const QString& name) {
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 1) return false;
    const QString head = name.left(colon);
    return !head.contains(QLatin1Char('/')) && !head.contains(QLatin1Char('\\'));
}

int createDb(const QStringList& args) {
    QString path, user, password;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--user") || a == QLatin1String("--password")) && i + 1 < args.size()) {
            (a == QLatin1String("--user") ? user : password) = args[++i];
        } else if (a.startsWith(QLatin1String("--")) || !path.isEmpty()) {
            return usage();
        } else {
            path = a;
        }
    }
    if (path.isEmpty()) return usage();
    if (user.isEmpty()) user = qEnvironmentVariable("ISC_USER");
    if (password.isEmpty()) password = qEnvironmentVariable("ISC_PASSWORD");
    if (user.isEmpty()) user = QStringLiteral("SYSDBA");
    if (password.isEmpty()) password = DeploymentSettings::current().defaultAdminPassword();

    if (!isRemoteName(path) && QFileInfo::exists(path)) {
        print(stderr,
              QStringLiteral("Файл бази даних уже існує: %1\nІснуючий файл не перезаписується.").arg(path));
        return 2;
    }

    FbDatabase db;
    db.setDatabaseName(path);
    db.setParams({QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=") + user,
                  QStringLiteral("password=") + password});
    try {
        db.create();
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося створити базу даних %1:\n%2").arg(path, e.text()));
        return 1;
    }
    try {
        ConnectorSchema::createConnectorDatabase(db);
        db.close();
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося створити таблиці бази даних %1:\n%2").arg(path, e.text()));
        // A half-made database is of no use: remove what this run created.
        try {
            if (db.connected()) db.drop();
        } catch (const FbError&) {
        }
        return 1;
    }
    print(stdout, QStringLiteral("Базу даних створено: %1 (версія %2.%3)")
                      .arg(path)
                      .arg(ConnectorSchema::kInitialVersionHi)
                      .arg(ConnectorSchema::kInitialVersionLo, 3, 10, QLatin1Char('0')));
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Before any client library is loaded: the embedded engine reads its
    // configuration once.
    FbEngineConfig::prepareLocalRoot(QCoreApplication::applicationDirPath());
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("create-db")) return createDb(args);
    if (command == QLatin1String("enqueue")) return QueueCommands::enqueue(args);
    if (command == QLatin1String("add-org")) return QueueCommands::addOrganisation(args);
    if (command == QLatin1String("queue-status")) return QueueCommands::queueStatus(args);
    if (command == QLatin1String("set-portal")) return QueueCommands::setPortal(args);
    if (command == QLatin1String("update-db")) return UpdateCommands::updateDb(args);
    if (command == QLatin1String("run-script")) return UpdateCommands::runScript(args);
    if (command == QLatin1String("test-mail")) return MailCommands::testMail(args);
    return usage();
}
