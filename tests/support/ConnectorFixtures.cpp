#include "support/ConnectorFixtures.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/UpdatePackage.h"

#include <QRegularExpression>
#include <QUuid>

namespace {
QStringList sqlStatements(const QByteArray& script) {
    QString text = QString::fromUtf8(script);
    static const QRegularExpression comments(QStringLiteral("/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    text.remove(comments);
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString sql = part.trimmed();
        if (!sql.isEmpty()) out << sql;
    }
    return out;
}
} // namespace

void ConnectorFixtures::bringTo1002(FbDatabase& db) {
    const UpdatePackage package = UpdatePackage::builtIn();
    if (package.isEmpty()) throw FbError(QStringLiteral("the built-in update package is missing"));
    FbTransaction tr(db, FbTransaction::ReadWrite);
    int step = 0;
    for (const char* file : {"Ver01_01.sql", "Ver01_02.sql"}) {
        ++step;
        for (const QString& sql : sqlStatements(package.entry(QString::fromLatin1(file)))) {
            tr.start();
            {
                FbQuery q(tr);
                q.exec(sql);
            }
            tr.commit();
        }
        tr.start();
        FbQuery q(tr);
        q.exec(QStringLiteral("INSERT INTO ZQC_UP_DB (DB_APP, DB_VER_HI, DB_VER_LO) VALUES ('ZQC', 1, ?)"),
               {step});
        tr.commit();
    }
}

void ConnectorFixtures::addOrganisation(FbDatabase& db, const QString& tin, const QString& name,
                                        const QString& user, const QString& password) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.exec(
        QStringLiteral("INSERT INTO ZQC_SET_MAIN (MS_CODE, MS_NAME, MS_ADR, MS_GUID, MS_USER, MS_USER_PASS) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {tin, name, QString(), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), user, password});
    tr.commit();
}

void ConnectorFixtures::insertRow(FbDatabase& db, const QueueRow& row) {
    FbTransaction tr(db, FbTransaction::ReadWrite);
    tr.start();
    FbQuery q(tr);
    q.prepare(
        QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_ID, MO_TIN, MO_USER_GUID, MO_OUT_STAT, MO_PR_1, MO_PR_2, "
                       "MO_PR_5, MO_DATA, DATE_CREATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.bind(0, row.id);
    q.bind(1, row.tin);
    q.bind(2, row.requestKey);
    q.bind(3, row.state);
    q.bind(4, row.attempts);
    q.bind(5, row.kind);
    q.bind(6, row.movements);
    q.bindBlob(7, row.data);
    q.bind(8, row.created.isValid() ? QVariant(row.created) : QVariant());
    q.execute();
    tr.commit();
}

ConnectorFixtures::StoredRow ConnectorFixtures::readRow(FbDatabase& db, int id) {
    StoredRow out;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    tr.start();
    FbQuery q(tr);
    q.prepare(QStringLiteral(
        "SELECT MO_OUT_STAT, MO_PR_1, MO_PR_3, MO_RESULT, DATE_OUT FROM ZQC_IO_OUT WHERE MO_ID = ?"));
    q.bind(0, id);
    q.open();
    if (q.next()) {
        out.found = true;
        out.state = q.asInt(QStringLiteral("MO_OUT_STAT"));
        out.attempts = q.value(QStringLiteral("MO_PR_1"));
        out.attachment = q.value(QStringLiteral("MO_PR_3"));
        out.result = q.value(QStringLiteral("MO_RESULT"));
        out.dateOut = q.value(QStringLiteral("DATE_OUT"));
    }
    q.close();
    tr.commit();
    return out;
}
