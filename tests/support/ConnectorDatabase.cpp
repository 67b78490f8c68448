#include "support/ConnectorDatabase.h"

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/UpdatePackage.h"

#include <QRegularExpression>

namespace {

// The statements of a script: split at ";", comments and blank pieces dropped.
QStringList scriptStatements(const QByteArray& script) {
    QString text = QString::fromUtf8(script);
    static const QRegularExpression comments(QStringLiteral("/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    text.remove(comments);
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(';'))) {
        const QString sql = piece.trimmed();
        if (!sql.isEmpty()) out << sql;
    }
    return out;
}

void runScript(FbDatabase& db, const QString& name) {
    const QByteArray script = UpdatePackage::builtIn().entry(name);
    if (script.isEmpty()) throw FbError(QStringLiteral("script missing from the package: ") + name);
    FbTransaction tr(db, FbTransaction::ReadWrite);
    for (const QString& sql : scriptStatements(script)) {
        tr.start();
        {
            FbQuery q(tr);
            q.exec(sql);
        }
        tr.commit();
    }
    tr.start();
    {
        FbQuery q(tr);
        const int lo = name.mid(5, 2).toInt(); // VerHH_LL.sql
        q.exec(QStringLiteral("INSERT INTO ZQC_UP_DB (DB_APP, DB_VER_HI, DB_VER_LO) VALUES (?, ?, ?)"),
               {QStringLiteral("ZQC"), 1, lo});
    }
    tr.commit();
}

} // namespace

void upgradeConnectorTo1002(FbDatabase& db) {
    runScript(db, QStringLiteral("Ver01_01.sql"));
    runScript(db, QStringLiteral("Ver01_02.sql"));
}

std::unique_ptr<FbTestEnv> connectorDatabase1002(FbTestEnv::Kind kind) {
    auto env = std::make_unique<FbTestEnv>(kind, FbTestEnv::WithSchema);
    upgradeConnectorTo1002(env->db());
    return env;
}
