#pragma once

#include "data/fb/FbClient.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class FbTransaction;

namespace Firebird {
class IAttachment;
}

// A Firebird connection with its parameters, opened and closed on demand
// (the shape of a database component: set the properties, then open()).
// SQL dialect 1 throughout. Not copyable; closing detaches.
class FbDatabase {
public:
    FbDatabase() = default;
    ~FbDatabase();
    FbDatabase(const FbDatabase&) = delete;
    FbDatabase& operator=(const FbDatabase&) = delete;

    // Client library: file path or bare name; empty = the system's fbclient.
    void setLibraryName(const QString& name) { m_libraryName = name; }
    QString libraryName() const { return m_libraryName; }
    void setDatabaseName(const QString& name) { m_databaseName = name; }
    QString databaseName() const { return m_databaseName; }
    // The parameter list as "name=value" entries, e.g. "lc_ctype=UTF8",
    // "USER_NAME=SYSDBA", "PASSWORD=...". Recognised names (case-insensitive):
    // lc_ctype, user_name, password, sql_role_name; for create() also
    // page_size and set_db_charset (the database's default character set).
    void setParams(const QStringList& params) { m_params = params; }
    QStringList params() const { return m_params; }
    QString userName() const;

    // Opens the connection (no-op when open). Throws FbError.
    void open();
    // Creates the database file (dialect 1; default charset and page size
    // from the parameters, else UTF8 and 8192) and leaves it open. Throws FbError, e.g. when the file exists.
    void create();
    // Detaches; errors while detaching are ignored. Open transactions of the
    // connection are rolled back by the server.
    void close();
    // Drops the database (deletes the file) and closes. Throws FbError.
    void drop();
    bool connected() const { return m_attachment != nullptr; }
    // One round trip to the server: false when the connection is gone
    // (the attachment object stays until close()).
    bool ping();

    // Takes the connection of `other` (opened elsewhere, e.g. on another
    // thread) with its library, name and parameters; `other` is left closed.
    // This database must not be connected and `other` must have no
    // transactions. From then on the connection is used through this object only.
    void adopt(FbDatabase& other);

    // Valid only while connected.
    Firebird::IAttachment* attachment() const { return m_attachment; }
    // The attachment, or FbError when the database is not connected.
    Firebird::IAttachment* requireAttachment() const;
    FbClient& client() const { return *m_client; }
    std::shared_ptr<FbClient> clientPtr() const { return m_client; }

private:
    friend class FbTransaction;
    void attach(bool create);
    // Transactions of this database: ended (and their queries closed) before
    // the connection goes away, told when this object is destroyed.
    std::vector<FbTransaction*> m_transactions;
    QString m_libraryName;
    QString m_databaseName;
    QStringList m_params;
    std::shared_ptr<FbClient> m_client;
    Firebird::IAttachment* m_attachment = nullptr;
};
