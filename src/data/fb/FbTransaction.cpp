#include "data/fb/FbTransaction.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"

#include <algorithm>

// Registers itself with the database so the database can reach it before it detaches and when it
// is destroyed.
FbTransaction::FbTransaction(FbDatabase& db, Kind kind) : m_db(&db), m_kind(kind) {
    db.m_transactions.push_back(this);
}

// If the rollback throws, the handle is released without being ended, so m_tra is cleared whether
// or not the server accepted the rollback.
FbTransaction::~FbTransaction() {
    if (m_tra) {
        try {
            rollback();
        } catch (const FbError&) {
            m_tra->release();
            m_tra = nullptr;
        }
    }
    // The loop runs over a copy, so a query that leaves m_queries while being notified cannot
    // upset the iteration.
    const auto queries = m_queries;
    for (FbQuery* q : queries)
        q->transactionDestroyed();
    if (m_db) std::erase(m_db->m_transactions, this);
}

FbDatabase& FbTransaction::database() const {
    if (!m_db) throw FbError(QStringLiteral("Транзакція більше не пов'язана з базою даних"));
    return *m_db;
}

void FbTransaction::start() {
    if (m_tra) throw FbError(QStringLiteral("Транзакція вже активна"));
    FbDatabase& db = database();
    Firebird::IAttachment* att = db.requireAttachment();
    FbClient& c = db.client();
    // The parameter block is a few tag bytes, written directly: a builder
    // object per start costs more than the start of a short transaction.
    unsigned char tpb[16];
    unsigned len = 0;
    const auto tag = [&](unsigned char t) { tpb[len++] = t; };
    // An empty block gives the server's default (concurrency, wait, read-write), which matches
    // this case.
    const bool plain = m_kind == ReadWrite && m_lockWait == kWaitForever && !m_readCommitted;
    if (!plain) {
        tag(isc_tpb_version3);
        if (m_kind == ReadWrite) {
            tag(isc_tpb_write);
            if (m_readCommitted) {
                tag(isc_tpb_read_committed);
                tag(isc_tpb_rec_version);
            } else {
                tag(isc_tpb_concurrency);
            }
            // A lock wait of 0 means no wait and kWaitForever means wait with no time-out. A
            // positive value adds a 4-byte little-endian time-out: 30 seconds becomes 4, 30, 0, 0,
            // 0.
            if (m_lockWait == 0) {
                tag(isc_tpb_nowait);
            } else {
                tag(isc_tpb_wait);
                if (m_lockWait > 0) {
                    tag(isc_tpb_lock_timeout);
                    tag(4);
                    for (int i = 0; i < 4; ++i)
                        tag(static_cast<unsigned char>((quint32(m_lockWait) >> (8 * i)) & 0xFF));
                }
            }
        } else {
            tag(isc_tpb_read);
            tag(isc_tpb_read_committed);
            tag(isc_tpb_rec_version);
        }
    }
    // m_tra is set only if the start succeeds; a failure throws and leaves the transaction
    // inactive.
    m_tra = fbcall::run(c, [&](Firebird::ThrowStatusWrapper* st) {
        // concurrency, wait, read-write when the block is empty
        return att->startTransaction(st, len, len ? tpb : nullptr);
    });
}

Firebird::ITransaction* FbTransaction::requireHandle() {
    if (!m_tra) start();
    return m_tra;
}

void FbTransaction::closeCursors() {
    const auto queries = m_queries;
    for (FbQuery* q : queries)
        q->transactionEnded();
}

// Cursors are closed before the commit ends them. m_tra is cleared only after success, so a commit
// that throws leaves the transaction active for a rollback.
void FbTransaction::commit() {
    if (!m_tra) return;
    closeCursors();
    fbcall::run(database().client(), [&](Firebird::ThrowStatusWrapper* st) { m_tra->commit(st); });
    m_tra = nullptr;
}

// Unlike commit, this keeps the handle and the queries' cursors open.
void FbTransaction::commitRetaining() {
    if (!m_tra) throw FbError(QStringLiteral("Транзакція не активна"));
    fbcall::run(database().client(), [&](Firebird::ThrowStatusWrapper* st) { m_tra->commitRetaining(st); });
}

void FbTransaction::rollback() {
    if (!m_tra) return;
    closeCursors();
    fbcall::run(database().client(), [&](Firebird::ThrowStatusWrapper* st) { m_tra->rollback(st); });
    m_tra = nullptr;
}

// Because commit does nothing when the transaction is inactive, restart also works as a plain
// start.
void FbTransaction::restart() {
    commit();
    start();
}

// Queries free their server objects first, while the attachment and transaction still exist; the
// rollback comes after.
void FbTransaction::connectionClosing() {
    const auto queries = m_queries;
    for (FbQuery* q : queries)
        q->releaseServerObjects();
    if (m_tra) {
        try {
            rollback();
        } catch (const FbError&) {
            m_tra->release();
            m_tra = nullptr;
        }
    }
}

void FbTransaction::databaseDestroyed() {
    // The database closed the connection first, so no server object is left.
    m_db = nullptr;
}
