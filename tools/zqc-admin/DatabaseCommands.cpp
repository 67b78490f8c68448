#include "DatabaseCommands.h"

#include "AdminCommon.h"

#include "base/DataFolder.h"
#include "data/ConnectorSchema.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace admin;

namespace {
// The folders of a new database's path that do not exist yet are made,
// each private to the user (whoever shares a database with others makes
// its folder for them); each one made is said. Returns the problem, if any.
QString makeFoldersOf(const QString& folder) {
    const MissingFolders made = makeMissingFolders(folder);
    for (const QString& dir : made.made) print(stdout, QStringLiteral("Створено каталог: %1").arg(dir));
    if (made.ok()) return {};
    return QStringLiteral("Каталог %1 не існує і не може бути створений: %2")
        .arg(made.failed, QString::fromLocal8Bit(std::strerror(made.error)));
}
} // namespace

int DatabaseCommands::createDb(const QStringList& args) {
    const Parsed p = parse(args, {}, {});
    if (!p.error.isEmpty()) return usageError(QStringLiteral("create-db"), p.error);
    const QString path = p.connection();
    if (!isRemoteName(path) && QFileInfo::exists(path)) {
        print(stderr,
              QStringLiteral("Файл бази даних уже існує: %1\nІснуючий файл не перезаписується.").arg(path));
        return 3;
    }
    if (!isRemoteName(path)) {
        const QString problem = makeFoldersOf(QFileInfo(path).absolutePath());
        if (!problem.isEmpty()) {
            print(stderr, problem);
            return kFailed;
        }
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
