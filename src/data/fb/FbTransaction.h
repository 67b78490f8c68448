#pragma once

class FbDatabase;
namespace Firebird {
class ITransaction;
}

// A transaction of one FbDatabase, started and ended on demand.
// ReadOnly = "read, read_committed, rec_version"; ReadWrite = the server's
// default (concurrency, wait, read-write). Rolled back when destroyed active.
class FbTransaction {
public:
    enum Kind { ReadOnly, ReadWrite };
    explicit FbTransaction(FbDatabase& db, Kind kind = ReadOnly);
    ~FbTransaction();
    FbTransaction(const FbTransaction&) = delete;
    FbTransaction& operator=(const FbTransaction&) = delete;

    void start();              // throws FbError; error when already active
    void commit();             // throws FbError; no-op when not active
    void commitRetaining();    // throws FbError
    void rollback();           // throws FbError; no-op when not active
    bool active() const { return m_tra != nullptr; }
    // Commits when active, then starts: the "before each unit of work" rule.
    void restart();

    Firebird::ITransaction* handle() const { return m_tra; }
    FbDatabase& database() const { return m_db; }
    Kind kind() const { return m_kind; }

private:
    FbDatabase& m_db;
    Kind m_kind;
    Firebird::ITransaction* m_tra = nullptr;
};
