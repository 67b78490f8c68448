#pragma once

#include <vector>

class FbDatabase;
class FbQuery;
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

    void start();           // throws FbError; error when already active
    void commit();          // throws FbError; no-op when not active
    void commitRetaining(); // throws FbError
    void rollback();        // throws FbError; no-op when not active
    bool active() const { return m_tra != nullptr; }
    // Commits when active, then starts: the "before each unit of work" rule.
    void restart();

    Firebird::ITransaction* handle() const { return m_tra; }
    // The database; FbError when it was destroyed before this transaction.
    FbDatabase& database() const;
    // The handle, started first when not active. Throws FbError.
    Firebird::ITransaction* requireHandle();
    Kind kind() const { return m_kind; }

    // Row-lock waiting of a ReadWrite transaction started from now on:
    // kWaitForever (the server's default), 0 = no wait (a lock conflict fails
    // at once) or a time-out in seconds. Read committed (with record
    // versions) instead of the default snapshot when asked.
    static constexpr int kWaitForever = -1;
    void setLockWait(int seconds) { m_lockWait = seconds; }
    void setReadCommitted(bool on) { m_readCommitted = on; }

private:
    friend class FbDatabase;
    friend class FbQuery;
    // Called by the database before it detaches (rolls back, closes the
    // queries' server objects) and when it is destroyed (forgets it).
    void connectionClosing();
    void databaseDestroyed();
    // Closes the cursors of the queries (commit and rollback end them).
    void closeCursors();
    FbDatabase* m_db;
    std::vector<FbQuery*> m_queries;
    Kind m_kind;
    int m_lockWait = kWaitForever;
    bool m_readCommitted = false;
    Firebird::ITransaction* m_tra = nullptr;
};
