#include "data/fb/FbTransaction.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"

#include <algorithm>

FbTransaction::FbTransaction(FbDatabase& db, Kind kind) : m_db(&db), m_kind(kind) {
    db.m_transactions.push_back(this);
}

FbTransaction::~FbTransaction() {
    if (m_tra) {
        try {
            rollback();
        } catch (const FbError&) {
            m_tra->release();
            m_tra = nullptr;
        }
    }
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
    m_tra = fbcall::run(c, [&](Firebird::ThrowStatusWrapper* st) -> Firebird::ITransaction* {
        if (m_kind == ReadWrite && m_lockWait == kWaitForever && !m_readCommitted)
            return att->startTransaction(st, 0, nullptr); // concurrency, wait, read-write
        Firebird::IXpbBuilder* tpb = c.util()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0);
        struct Cleanup {
            Firebird::IXpbBuilder* b;
            ~Cleanup() { b->dispose(); }
        } cleanup{tpb};
        if (m_kind == ReadWrite) {
            tpb->insertTag(st, isc_tpb_write);
            if (m_readCommitted) {
                tpb->insertTag(st, isc_tpb_read_committed);
                tpb->insertTag(st, isc_tpb_rec_version);
            } else {
                tpb->insertTag(st, isc_tpb_concurrency);
            }
            if (m_lockWait == 0) {
                tpb->insertTag(st, isc_tpb_nowait);
            } else {
                tpb->insertTag(st, isc_tpb_wait);
                if (m_lockWait > 0) tpb->insertInt(st, isc_tpb_lock_timeout, m_lockWait);
            }
        } else {
            tpb->insertTag(st, isc_tpb_read);
            tpb->insertTag(st, isc_tpb_read_committed);
            tpb->insertTag(st, isc_tpb_rec_version);
        }
        return att->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st));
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

void FbTransaction::commit() {
    if (!m_tra) return;
    closeCursors();
    fbcall::run(database().client(), [&](Firebird::ThrowStatusWrapper* st) { m_tra->commit(st); });
    m_tra = nullptr;
}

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

void FbTransaction::restart() {
    commit();
    start();
}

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
