/*
 * Lists the persistent user tables from the system catalogue, then counts the rows of each in the
 * same read-only transaction. The names come from an ordinary FbQuery, while each count is a
 * cursor opened directly on the engine's attachment with a hand-built output message. The
 * transaction is committed only after every count succeeds; if a call throws first, the
 * FbTransaction destructor rolls it back.
 */
#include "data/fb/FbTableCounts.h"

#include "data/fb/FbCall.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <vector>

namespace FbTableCounts {
namespace {
// A quoted identifier: enclosed in double quotes, each one inside doubled.
QString quotedIdentifier(const QString& name) {
    // Each embedded quote is doubled and the whole is wrapped, so a"b becomes "a""b" and any
    // stored name reads back as that exact table.
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
} // namespace

QList<TableCount> read(FbDatabase& db) {
    QList<TableCount> out;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    {
        // The names query is closed before counting starts, so only one cursor of this transaction
        // is open at a time.
        FbQuery q(tr);
        // Persistent user tables: no system flag, no view source, relation type 0 (or unset).
        q.prepare(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS "
                                 "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL "
                                 "AND COALESCE(RDB$RELATION_TYPE, 0) = 0 ORDER BY RDB$RELATION_NAME"));
        q.open();
        while (q.next())
            out << TableCount{q.asString(QStringLiteral("NAME")), 0};
        q.close();
    }
    // Fetched once for all counts; requireHandle starts the transaction if it is not already
    // active.
    Firebird::IAttachment* att = db.requireAttachment();
    Firebird::ITransaction* tra = tr.requireHandle();
    FbClient& c = db.client();
    for (TableCount& t : out) {
        // Dialect 3: the only dialect with quoted identifiers.
        const QByteArray sql = (QStringLiteral("SELECT COUNT(*) FROM ") + quotedIdentifier(t.table)).toUtf8();
        t.rows = fbcall::run(c, [&](Firebird::ThrowStatusWrapper* st) -> qint64 {
            // The output message is one BIGINT column with scale 0, so the buffer holds exactly
            // one 64-bit count at the offset reported by getOffset.
            Firebird::IMetadataBuilder* mb = c.master()->getMetadataBuilder(st, 1);
            mb->setType(st, 0, SQL_INT64);
            mb->setScale(st, 0, 0);
            Firebird::IMessageMetadata* meta = mb->getMetadata(st);
            mb->release();
            // Releases the metadata when the lambda returns or any later call throws.
            struct Release {
                Firebird::IMessageMetadata* m;
                ~Release() { m->release(); }
            } rel{meta};
            std::vector<unsigned char> buf(meta->getMessageLength(st), 0);
            Firebird::IResultSet* rs = att->openCursor(st, tra, 0, sql.constData(), 3, nullptr, nullptr, meta,
                                                        nullptr, 0);
            qint64 n = 0;
            // COUNT(*) returns a single row; if no row is fetched, the count stays 0.
            if (rs->fetchNext(st, buf.data()) == Firebird::IStatus::RESULT_OK)
                n = *reinterpret_cast<const qint64*>(buf.data() + meta->getOffset(st, 0));
            rs->close(st);
            return n;
        });
    }
    tr.commit();
    return out;
}

} // namespace FbTableCounts
