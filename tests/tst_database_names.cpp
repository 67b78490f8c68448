/*
 * Table-driven checks of IsLocalDatabaseName and IsRemoteDatabaseName: each row pairs a connection
 * string with both expected answers, and a separate test pins how far into the string the remote
 * check looks.
 */
#include <QtTest>

#include "data/DatabaseNames.h"

class TestDatabaseNames : public QObject {
    Q_OBJECT
private slots:
    void predicates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::newRow("windows path") << "C:\\db\\zq.fd2" << true << false;
        QTest::newRow("posix path") << "/srv/db/zq.fd2" << true << false;
        QTest::newRow("relative path") << "zq.fd2" << true << false;
        QTest::newRow("server and windows path") << "server1:C:\\db\\zq.fd2" << false << true;
        // A loopback host prefix in any letter case makes a name count as both local and remote.
        QTest::newRow("localhost any case") << "LocalHost:C:\\db\\zq.fd2" << true << true;
        QTest::newRow("loopback address") << "127.0.0.1:C:\\db\\zq.fd2" << true << true;
        QTest::newRow("unc path") << "\\\\server1\\db\\zq.fd2" << false << true;
        QTest::newRow("double slash") << "//server1/db/zq.fd2" << false << true;
        QTest::newRow("server with port") << "server1/3050:C:\\db\\zq.fd2" << false << true;
        QTest::newRow("server and posix path") << "server1:/srv/db/zq.fd2" << false << true;
        QTest::newRow("localhost and posix path") << "localhost:/srv/db/zq.fd2" << true << true;
        QTest::newRow("inet url") << "inet://server1:3050//srv/zq.fd2" << false << true;
        // An empty name counts as local and never as remote.
        QTest::newRow("empty") << "" << true << false;
    }
    void predicates() {
        QFETCH(QString, name);
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QCOMPARE(IsLocalDatabaseName(name), local);
        QCOMPARE(IsRemoteDatabaseName(name), remote);
    }
    void remoteLooksAtFirst250CharactersOnly() {
        const QString longTail = QStringLiteral("C:") + QString(260, QLatin1Char('x'));
        // With 260 filler characters the trailing colon sits at index 262, past the first 250, and
        // is not seen; with 100 it sits at index 102 and the name counts as remote.
        QVERIFY(!IsRemoteDatabaseName(QStringLiteral("C:") + QString(260, QLatin1Char('x')) + QStringLiteral(":")));
        QVERIFY(IsRemoteDatabaseName(QStringLiteral("C:") + QString(100, QLatin1Char('x')) + QStringLiteral(":")));
        // The same prefix with no later colon is not remote.
        QVERIFY(!IsRemoteDatabaseName(longTail));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseNames)
#include "tst_database_names.moc"
