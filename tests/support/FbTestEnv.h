#pragma once

#include "data/fb/FbDatabase.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A fresh, empty Firebird database for one test, dropped (file deleted)
// when the object goes away. Server: localhost:/srv/zqtest/<unique>.fdb;
// Embedded: a plain path in a temporary folder. SQL dialect 1, UTF8.
//
//   FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
//   FbTransaction tr(env.db(), FbTransaction::ReadWrite);
class FbTestEnv {
public:
    enum Kind { Server, Embedded };
    enum Schema { Empty, WithSchema }; // WithSchema: the connector tables, version 1.000

    explicit FbTestEnv(Kind kind, Schema schema = Empty);
    ~FbTestEnv();
    FbTestEnv(const FbTestEnv&) = delete;
    FbTestEnv& operator=(const FbTestEnv&) = delete;

    // Open, ready to use.
    FbDatabase& db() { return *m_db; }
    Kind kind() const { return m_kind; }
    // What FbDatabase::setDatabaseName takes ("localhost:/srv/..." or a path).
    QString connectionString() const;
    // The file as the server (Server) or this process (Embedded) sees it.
    QString filePath() const { return m_file; }

    // The SYSDBA password of the test server: /etc/firebird/3.0/SYSDBA.password,
    // else ISC_PASSWORD, else "masterkey".
    static QString sysdbaPassword();
    // lc_ctype, user name SYSDBA and its password, as FbDatabase::setParams takes them.
    static QStringList sysdbaParams();
    // Folder the server can write (server-side test files live here).
    static QString serverFolder() { return QStringLiteral("/srv/zqtest"); }
    // A new unique file path in serverFolder() with the given suffix (".fdb", ".fbk").
    static QString uniqueServerPath(const QString& suffix);
    // Test data: a column "kind" with one row "server" and one "embedded".
    static void addKindRows();

private:
    Kind m_kind;
    QString m_file;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<FbDatabase> m_db;
};

// While it lives, embedded service actions run the shell commands `body`
// (after the request is read) in place of zqc-admin: a child that dies or
// says what the test wants. An empty body names a program that is not there.
class StandInServiceHelper {
public:
    explicit StandInServiceHelper(const QByteArray& body);
    ~StandInServiceHelper();
    StandInServiceHelper(const StandInServiceHelper&) = delete;
    StandInServiceHelper& operator=(const StandInServiceHelper&) = delete;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
