#include "DatabaseCommands.h"

#include "AdminCommon.h"

#include "data/ConnectorSchema.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"

#include <QFileInfo>

using namespace admin;

int DatabaseCommands::createDb(const QStringList& args) {
    const Parsed p = parse(args, {}, {});
    if (!p.error.isEmpty()) return usageError(QStringLiteral("create-db"), p.error);
    const QString path = p.connection();
    if (!isRemoteName(path) && QFileInfo::exists(path)) {
        print(stderr,
              QStringLiteral("Файл бази даних уже існує: %1\nІснуючий файл не перезаписується.").arg(path));
        return 3;
    }
    const Login l = login(p, path);
    FbDatabase db;
    db.setDatabaseName(path);
    db.setParams(connectorParams(l.user, l.password));
    try {
        db.create();
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося створити базу даних %1:\n%2").arg(path, e.text()));
        return kFailed;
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
        return kFailed;
    }
    print(stdout, QStringLiteral("Базу даних створено: %1 (версія %2.%3)")
                      .arg(path)
                      .arg(ConnectorSchema::kInitialVersionHi)
                      .arg(ConnectorSchema::kInitialVersionLo, 3, 10, QLatin1Char('0')));
    return kOk;
}
