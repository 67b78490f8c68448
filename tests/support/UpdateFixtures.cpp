/*
 * Helpers for the update tests: they read the database's version rows, write files into a folder,
 * and compare output lines against patterns with a trailing wildcard.
 */
#include "support/UpdateFixtures.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"

#include <QDir>
#include <QFile>

QList<std::pair<int, int>> UpdateFixtures::versionRows(FbDatabase& db) {
    // A closed database is opened here and stays open afterwards.
    if (!db.connected()) db.open();
    QList<std::pair<int, int>> rows;
    FbTransaction tr(db, FbTransaction::ReadOnly);
    FbQuery q(tr);
    // Rows come in ascending order, e.g. (1,1) before (1,2).
    q.prepare(QStringLiteral("SELECT DB_VER_HI, DB_VER_LO FROM ZQC_UP_DB WHERE DB_APP = 'ZQC' "
                             "ORDER BY DB_VER_HI, DB_VER_LO"));
    q.open();
    while (q.next())
        rows.append({q.asInt(QStringLiteral("DB_VER_HI")), q.asInt(QStringLiteral("DB_VER_LO"))});
    q.close();
    tr.commit();
    return rows;
}

bool UpdateFixtures::writeEntries(const QString& folder, const QMap<QString, QByteArray>& entries) {
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        QFile f(QDir(folder).filePath(it.key()));
        // The loop stops at the first file that fails, and the files written before it stay.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool UpdateFixtures::lineMatches(const QString& line, const QString& pattern) {
    // A trailing '*' means a prefix: "Update to 1.*" matches "Update to 1.002", and "*" alone
    // matches any line; a '*' anywhere else is literal.
    if (pattern.endsWith(QLatin1Char('*'))) return line.startsWith(pattern.chopped(1));
    return line == pattern;
}

QString UpdateFixtures::describeLines(const QStringList& actual, const QStringList& expected) {
    return QStringLiteral("\nactual:\n  ") + actual.join(QStringLiteral("\n  ")) +
           QStringLiteral("\nexpected:\n  ") + expected.join(QStringLiteral("\n  "));
}
