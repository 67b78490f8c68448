/*
 * Tests ConnectionTest, which formats server facts for the connection editor and runs a test
 * connection. cacheSizeText and serverFactsText are checked as plain text built from made-up
 * numbers and a filled FbDatabaseInfo. realServer and failures call ConnectionTest::run against
 * the test server and compare the message with facts read through a fixture connection. They also
 * check that the test connection is closed afterwards and that the password never shows in the
 * message.
 */
#include <QtTest>

#include "data/ConnectionTest.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "support/FbTestEnv.h"

// The connection test of the connection editor: the server-facts text and a
// real run against the test server.
class TestConnectionTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives pages times page size in bytes. From 1048576 bytes up the text is in M with
    // one decimal, below that in K with none, and both round up.
    void cacheSize_data() {
        QTest::addColumn<qint64>("pages");
        QTest::addColumn<qint64>("pageSize");
        QTest::addColumn<QString>("text");
        // 128 × 8192 = 1048576 bytes, exactly 1M.
        QTest::newRow("exactly one megabyte") << qint64(128) << qint64(8192) << "1.0M (128 сторінок)";
        // 1048575 bytes is 1023.999K, rounded up to 1,024K. It stays in K because it is below
        // 1048576.
        QTest::newRow("one byte below a megabyte")
            << qint64(1048575) << qint64(1) << "1,024K (1048575 сторінок)";
        // 1048577 bytes is barely over 1.0M, yet the fraction still rounds up to 1.1M.
        QTest::newRow("one byte above a megabyte rounds up")
            << qint64(1048577) << qint64(1) << "1.1M (1048577 сторінок)";
        // 1000 bytes is under 1K but is shown as 1K.
        QTest::newRow("kilobytes round up") << qint64(1) << qint64(1000) << "1K (1 сторінок)";
        QTest::newRow("whole kilobytes") << qint64(100) << qint64(4096) << "400K (100 сторінок)";
        // 200000 × 16384 = 3276800000 bytes = 3125.0M, written with a comma for thousands.
        QTest::newRow("thousands separators")
            << qint64(200000) << qint64(16384) << "3,125.0M (200000 сторінок)";
        // 2560 × 1024 = 2621440 bytes = 2.5M.
        QTest::newRow("fraction of a megabyte") << qint64(2560) << qint64(1024) << "2.5M (2560 сторінок)";
        // Zero pages give 0K rather than a megabyte text.
        QTest::newRow("empty cache") << qint64(0) << qint64(8192) << "0K (0 сторінок)";
    }
    void cacheSize() {
        QFETCH(qint64, pages);
        QFETCH(qint64, pageSize);
        QFETCH(QString, text);
        QCOMPARE(ConnectionTest::cacheSizeText(pages, pageSize), text);
    }

    void factsText() {
        FbDatabaseInfo info;
        info.serverVersion = QStringLiteral("LI-V3.0.11.33637 Firebird 3.0");
        info.siteName = QStringLiteral("host1");
        info.fileName = QStringLiteral("/srv/zq.fdb");
        info.sqlDialect = 1;
        info.odsMajor = 12;
        info.odsMinor = 0;
        info.pageSize = 8192;
        // 2048 pages × 8192 bytes = 16777216 bytes, shown below as 16.0M.
        info.pageBuffers = 2048;
        // Two identical names still count as 2 users, so entries are counted, not distinct names.
        info.userNames = {QStringLiteral("SYSDBA"), QStringLiteral("SYSDBA")};
        // 0x300 is shown as the client version 3.0.
        info.clientVersion = 0x300;
        const QString common = QStringLiteral("Версія серверу: LI-V3.0.11.33637 Firebird 3.0<br>"
                                              "Cервер: host1<br>"
                                              "Файл бази даних: /srv/zq.fdb<br>"
                                              "Діалект бази даних: 1<br>"
                                              "ODS бази даних: 12.0<br>"
                                              "Буфер бази даних: 16.0M (2048 сторінок)<br>");
        // With the users flag set, the user count comes after the cache line and before the client
        // line.
        QCOMPARE(ConnectionTest::serverFactsText(info, true),
                 common + QStringLiteral("Користувачів: 2<br>Приєднання (клієнт): 3.0<br>"));
        QCOMPARE(ConnectionTest::serverFactsText(info, false),
                 common + QStringLiteral("Приєднання (клієнт): 3.0<br>"));
        // "Cервер" starts with the Latin C
        QVERIFY(ConnectionTest::serverFactsText(info, false).contains(QStringLiteral("<br>C")));

        // lines the server cannot fill are left out
        info.sqlDialect = 0;
        // A zero dialect and a zero client version count as values the server did not fill.
        info.clientVersion = 0;
        const QString reduced = ConnectionTest::serverFactsText(info, false);
        QVERIFY(!reduced.contains(QStringLiteral("Діалект")));
        QVERIFY(!reduced.contains(QStringLiteral("клієнт")));
        // The cache line is then the last line.
        QVERIFY(reduced.endsWith(QStringLiteral("сторінок)<br>")));
    }

    void realServer() {
        // A server database with the schema. Its own open connection is one of the two users
        // counted below.
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        // Facts read over the fixture's connection give the values the message must repeat.
        const FbDatabaseInfo expected = FbDatabaseInfo::read(env.db());

        // One FbDatabase is reused for both runs, which works because run leaves it disconnected
        // each time.
        FbDatabase testDb;
        for (bool withUsers : {true, false}) {
            const auto result = ConnectionTest::run(testDb, env.connectionString(), QString(),
                                                    FbTestEnv::sysdbaPassword(), withUsers);
            QVERIFY2(result.ok, qPrintable(result.message));
            QVERIFY(!testDb.connected());
            const QString prefix =
                QStringLiteral("<font size=\"2\">Тестування приєднання успішне. Інформація про сервер:<br>");
            QVERIFY(result.message.startsWith(prefix));
            const QString facts = result.message.mid(prefix.size());
            QVERIFY(facts.startsWith(QStringLiteral("Версія серверу: ") + expected.serverVersion +
                                     QStringLiteral("<br>")));
            // The test server must be a Firebird 3 build, matching the 3.0 client line and ODS
            // 12.0 checked here.
            QVERIFY(expected.serverVersion.contains(QStringLiteral("Firebird 3")));
            QVERIFY(facts.contains(QStringLiteral("Файл бази даних: ") + env.filePath() +
                                   QStringLiteral("<br>")));
            QVERIFY(facts.contains(QStringLiteral("Діалект бази даних: 1<br>")));
            QVERIFY(facts.contains(QStringLiteral("ODS бази даних: 12.0<br>")));
            QVERIFY(facts.contains(QStringLiteral("Буфер бази даних: ") +
                                   ConnectionTest::cacheSizeText(expected.pageBuffers, expected.pageSize)));
            QVERIFY(facts.contains(QStringLiteral("Приєднання (клієнт): 3.0<br>")));
            // the fixture's own connection and the test's: two users
            QCOMPARE(facts.contains(QStringLiteral("Користувачів: 2<br>")), withUsers);
            // Without the flag, the user-count line is left out entirely, not just its number.
            QVERIFY(!facts.contains(QStringLiteral("Користувачів")) || withUsers);
            QVERIFY(!result.message.contains(FbTestEnv::sysdbaPassword()));
        }
    }

    void failures_data() {
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<QString>("serverText");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing database") << true << "I/O error"
                                          << "Файл бази даних <b>";
        QTest::newRow("wrong password") << false << "Your user name and password are not defined"
                                        << "Ім'я користувача або пароль не підходять для бази даних <b>";
    }
    void failures() {
        QFETCH(bool, missingFile);
        QFETCH(QString, serverText);
        QFETCH(QString, reason);
        // The fixture's database gives a real file for the wrong-password row; the missing-file
        // row ignores it.
        FbTestEnv env(FbTestEnv::Server);
        // A fresh path that was never created is reached with the right password, so only the
        // missing file can make the run fail.
        const QString name = missingFile ? QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(".fdb")
                                         : env.connectionString();
        const QString password = missingFile ? FbTestEnv::sysdbaPassword() : QStringLiteral("wrong-Pa55");
        FbDatabase testDb;
        const auto result = ConnectionTest::run(testDb, name, QString(), password, true);
        QVERIFY(!result.ok);
        QVERIFY(!testDb.connected());
        // The message is built as prefix, then reason, then the connection string, then the
        // closing bold tag.
        QVERIFY2(
            result.message.startsWith(QStringLiteral("<font size=\"2\">Помилка при тестуванні приєднання. ") +
                                      reason + name + QStringLiteral("</b>")),
            qPrintable(result.message));
        // the server's own text follows in parentheses
        QVERIFY2(result.message.contains(QStringLiteral("<br>(") + serverText), qPrintable(result.message));
        QVERIFY(result.message.endsWith(QLatin1Char(')')));
        // Even the wrong password must not be echoed.
        QVERIFY(!result.message.contains(password));
    }
};

QTEST_GUILESS_MAIN(TestConnectionTest)
#include "tst_connection_test.moc"
