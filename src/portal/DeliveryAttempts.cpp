/*
 * Stores and reads the failed delivery attempts of messages in the ZQC_IO_ATTEMPT table, which a
 * database may lack. Each free function opens a short read-only transaction and first checks that
 * the table exists, returning nothing when it does not. Recorder keeps one read-write transaction,
 * starting and committing it once per call. It caches whether the table exists, writes one masked,
 * bounded row per failure and deletes old rows in batches on a schedule. Database errors are
 * rolled back, reset the cached table state and are logged, not thrown. Times are stored as UTC
 * wall time.
 */
#include "portal/DeliveryAttempts.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "base/LogMask.h"

namespace DeliveryAttempts {

namespace {
// Stored as the wall time of UTC (the column has no zone).
QDateTime fromColumn(const QVariant& v) {
    QDateTime t = v.toDateTime();
    if (!t.isValid()) return t;
    // The stored value has no zone, so its date and time are relabelled as UTC without conversion.
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

Attempt readAttempt(FbQuery& q) {
    Attempt a;
    a.messageId = q.asInt(QStringLiteral("MO_ID"));
    a.time = fromColumn(q.value(QStringLiteral("AT_TIME")));
    const int code = q.asInt(QStringLiteral("AT_OUTCOME"));
    // Codes outside 1..5 read as Failed, so an unknown stored value still counts as a failure.
    a.outcome = code >= 1 && code <= 5 ? Outcome(code) : Outcome::Failed;
    // A null status reads as 0, meaning no HTTP status.
    a.httpStatus = q.isNull(QStringLiteral("AT_HTTP")) ? 0 : q.asInt(QStringLiteral("AT_HTTP"));
    a.text = q.asString(QStringLiteral("AT_TEXT"));
    return a;
}

bool tableIn(FbTransaction& tr) {
    FbQuery q(tr);
    // Counts the system relations with this name, so the result is true only when the table
    // exists.
    q.prepare(QStringLiteral("Select Count(*) CN From RDB$RELATIONS Where RDB$RELATION_NAME = ?"));
    q.bind(0, QString::fromLatin1(Table));
    q.open();
    const bool found = q.next() && q.asInt(QStringLiteral("CN")) > 0;
    q.close();
    return found;
}

// The text as stored: masked, then bounded with the note of its length,
// and never more than the column takes.
QString storedText(const QString& text, const QString& secret) {
    // Masking comes before the cut, so the cut cannot split a secret and leave part of it
    // unmasked.
    return LogMask::forLog(text, secret).left(TextLimit);
}
} // namespace

QString outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::NoAnswer:
        return QStringLiteral("no_answer");
    case Outcome::Refused:
        return QStringLiteral("refused");
    case Outcome::Abandoned:
        return QStringLiteral("abandoned");
    case Outcome::NotStored:
        return QStringLiteral("not_stored");
    }
    // Reached only for a value outside the enum, such as a cast integer, which then reads as
    // failed.
    return QStringLiteral("failed");
}

QString deliveredName() {
    return QStringLiteral("delivered");
}

QString outcomeText(Outcome outcome, int httpStatus) {
    switch (outcome) {
    case Outcome::Failed:
        return httpStatus > 0 ? QStringLiteral("помилка надсилання (HTTP %1)").arg(httpStatus)
                              : QStringLiteral("помилка надсилання");
    case Outcome::NoAnswer:
        return QStringLiteral("немає відповіді");
    case Outcome::Refused:
        return httpStatus > 0 ? QStringLiteral("відмова (HTTP %1)").arg(httpStatus)
                              : QStringLiteral("відмова");
    case Outcome::Abandoned:
        return QStringLiteral("перервано під час зупинки");
    case Outcome::NotStored:
        return QStringLiteral("відповідь не записано");
    }
    // An out-of-range value gives an empty text.
    return {};
}

bool available(FbDatabase& db) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    const bool found = tableIn(tr);
    tr.commit();
    return found;
}

QList<Attempt> ofMessage(FbDatabase& db, int id, int limit) {
    QList<Attempt> list;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    if (tableIn(tr)) {
        FbQuery q(tr);
        // Newest first, with AT_ID ordering attempts that share the same time.
        q.prepare(QStringLiteral(
            "Select First (?) MO_ID, AT_TIME, AT_OUTCOME, AT_HTTP, AT_TEXT From ZQC_IO_ATTEMPT "
            "Where MO_ID = ? Order by AT_TIME desc, AT_ID desc"));
        // At least one row is asked for, so a limit of 0 or less returns only the newest attempt.
        q.bind(0, qMax(1, limit));
        q.bind(1, id);
        q.open();
        while (q.next())
            list << readAttempt(q);
        q.close();
    }
    tr.commit();
    return list;
}

QHash<int, Attempt> latest(FbDatabase& db, const QList<int>& ids) {
    QHash<int, Attempt> found;
    if (ids.isEmpty()) return found;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    if (tableIn(tr)) {
        FbQuery q(tr);
        // One statement is prepared once and reopened per id. Ids with no attempt are left out,
        // and duplicate ids give a single entry.
        q.prepare(
            QStringLiteral("Select First 1 MO_ID, AT_TIME, AT_OUTCOME, AT_HTTP, AT_TEXT From ZQC_IO_ATTEMPT "
                           "Where MO_ID = ? Order by AT_TIME desc, AT_ID desc"));
        for (int id : ids) {
            q.bind(0, id);
            q.open();
            if (q.next()) found.insert(id, readAttempt(q));
            q.close();
        }
    }
    tr.commit();
    return found;
}

Recorder::Recorder(FbDatabase& db, LogSink log) : m_db(db), m_log(std::move(log)) {}

Recorder::~Recorder() {
    try {
        // A transaction left open is rolled back. Errors are swallowed because the destructor must
        // not throw.
        if (m_tr && m_tr->active()) m_tr->rollback();
    } catch (const FbError&) {
    }
}

bool Recorder::ensureTable() {
    // m_known is -1 when unknown, 0 when the table is absent and 1 when present. The lookup runs
    // once, and again only after an error sets it back to -1.
    if (m_known < 0) {
        if (!m_tr) {
            // Created on first use and reused by every later call, with read-committed isolation
            // and a lock wait of 5.
            m_tr = std::make_unique<FbTransaction>(m_db, FbTransaction::ReadWrite);
            m_tr->setReadCommitted(true);
            m_tr->setLockWait(5);
        }
        m_tr->start();
        m_known = tableIn(*m_tr) ? 1 : 0;
        m_tr->commit();
    }
    // The missing-table warning is logged once per Recorder, even if later lookups find the table
    // missing again.
    if (m_known == 0 && !m_missingSaid) {
        m_missingSaid = true;
        if (m_log)
            m_log(LogSeverity::Warning,
                  QStringLiteral("Невдалі спроби доставки не записуються: у базі даних немає таблиці %1 "
                                 "(оновіть базу даних до версії 1.003: zqc-admin update-db або "
                                 "\"Оновлення\" у вікні програми)")
                      .arg(QString::fromLatin1(Table)));
    }
    return m_known == 1;
}

void Recorder::record(int id, Outcome outcome, int httpStatus, const QString& text, const QString& secret) {
    try {
        // Nothing is recorded, and nothing logged, while disconnected or without the table.
        if (!m_db.connected() || !ensureTable()) return;
        // Prepared at each failure (rare): the statement never outlives a
        // connection the service opened afresh.
        m_tr->start();
        FbQuery insert(*m_tr);
        insert.prepare(
            QStringLiteral("INSERT INTO ZQC_IO_ATTEMPT (AT_ID, MO_ID, AT_TIME, AT_OUTCOME, AT_HTTP, AT_TEXT) "
                           "VALUES (GEN_ID(GEN_ZQC_IO_ATTEMPT, 1), ?, ?, ?, ?, ?)"));
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        insert.bind(0, id);
        // The UTC date and time are bound without a zone, matching fromColumn, which reads them
        // back as UTC.
        insert.bind(1, QDateTime(utc.date(), utc.time()));
        insert.bind(2, int(outcome));
        // A status of 0 or below is stored as null, which readAttempt reads back as 0.
        insert.bind(3, httpStatus > 0 ? QVariant(httpStatus) : QVariant());
        insert.bind(4, storedText(text, secret));
        insert.execute();
        insert.close();
        m_tr->commit();
        // A success clears the last error, so the same error after a success is logged again.
        m_lastError.clear();
    } catch (const FbError& e) {
        try {
            if (m_tr && m_tr->active()) m_tr->rollback();
        } catch (const FbError&) {
        }
        // The next call checks the table again instead of trusting the cached answer.
        m_known = -1;
        // Said once per new reason: a lost database says so elsewhere.
        if (m_log && e.text() != m_lastError)
            m_log(LogSeverity::Error, QStringLiteral("Спробу доставки повідомлення %1 не записано: %2")
                                          .arg(id, 8, 10, QLatin1Char('0'))
                                          .arg(LogText::outside(e.text())));
        m_lastError = e.text();
    }
}

int Recorder::prune(qint64 nowMs) {
    // A negative m_nextPrune means no prune has run, so the first call goes ahead. Later calls
    // return 0 until PruneIntervalMs has passed.
    if (m_nextPrune >= 0 && nowMs < m_nextPrune) return 0;
    // The next time is set before the work, so a failing delete is also retried only after the
    // interval.
    m_nextPrune = nowMs + PruneIntervalMs;
    int removed = 0;
    try {
        if (!m_db.connected() || !ensureTable()) return 0;
        // Rows older than m_keepDays, with at least one day, are deleted; a keep of 0 still keeps
        // one day.
        const QDateTime utc = QDateTime::currentDateTimeUtc().addDays(-qMax(1, m_keepDays));
        m_tr->start();
        FbQuery q(*m_tr);
        // A small batch: a long delete never holds up the pass.
        q.prepare(QStringLiteral("DELETE FROM ZQC_IO_ATTEMPT Where AT_TIME < ? ROWS ?"));
        q.bind(0, QDateTime(utc.date(), utc.time()));
        q.bind(1, PruneBatch);
        removed = q.execute();
        m_tr->commit();
        // A full batch means older rows may remain. When PruneBatch rows are removed, the next
        // call deletes again without waiting for the interval.
        if (removed >= PruneBatch) m_nextPrune = nowMs; // more to go: the next call goes on
    } catch (const FbError& e) {
        try {
            if (m_tr && m_tr->active()) m_tr->rollback();
        } catch (const FbError&) {
        }
        m_known = -1;
        if (m_log)
            m_log(LogSeverity::Warning,
                  QStringLiteral("Старі спроби доставки не видалено: %1").arg(LogText::outside(e.text())));
    }
    return removed;
}

} // namespace DeliveryAttempts
