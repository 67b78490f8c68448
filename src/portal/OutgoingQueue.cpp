/*
 * Inserts one row into ZQC_IO_OUT inside its own read-write transaction, and maps a kind named on
 * a command line to its number.
 */
#include "portal/OutgoingQueue.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

int OutgoingQueue::enqueue(FbDatabase& db, const NewMessage& message) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral(
        "INSERT INTO ZQC_IO_OUT (MO_TIN, MO_USER_GUID, MO_OUT_STAT, MO_PR_1, MO_PR_2, MO_PR_5, "
        "MO_DATA, DATE_CREATE) VALUES (?, ?, 0, 0, ?, ?, ?, ?) RETURNING MO_ID"));
    // A blank TIN or request key is bound as NULL, not as an empty string.
    q.bind(0, message.tin.isEmpty() ? QVariant() : QVariant(message.tin));
    q.bind(1, message.requestKey.isEmpty() ? QVariant() : QVariant(message.requestKey));
    q.bind(2, message.kind);
    q.bind(3, message.movements ? 1 : 0);
    q.bindBlob(4, message.data);
    // An invalid timestamp is bound as NULL.
    q.bind(5, message.created.isValid() ? QVariant(message.created) : QVariant());
    q.execute();
    // MO_ID comes from the RETURNING clause, and the id is returned only after the commit
    // succeeds.
    const int id = q.asInt(QStringLiteral("MO_ID"));
    q.close();
    tr.commit();
    return id;
}

std::optional<int> OutgoingQueue::kindFromText(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("validate")) return Validate;
    if (t == QLatin1String("submit")) return Submit;
    if (t == QLatin1String("messages")) return Messages;
    if (t == QLatin1String("accdoc")) return AccDoc;
    bool ok = false;
    // After trimming and lower-casing, "  Submit " gives 1 and "7" gives 7, while "abc" gives
    // nothing.
    const int n = t.toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}
