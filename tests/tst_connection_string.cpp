/*
 * Checks splitConnectionString and joinConnectionString against strings of the form
 * server/port:path. Each split row also joins its parts back, so a row states both how text is
 * taken apart and the canonical text it comes back as; join rows cover parts built by hand. The
 * cases show the rules: blanks around parts are trimmed, a port needs a server, a drive letter's
 * colon or a UNC name gives a path alone, and a long path is cut to 250 characters.
 */
#include <QtTest>

#include "data/ConnectionString.h"

// Splitting and joining the connection strings of the connection editor.
class TestConnectionString : public QObject {
    Q_OBJECT

private slots:
    // Columns: the input text, the three parts it must split into, and the string that joining
    // those parts must give, which differs from the input only by trimming.
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");

        // The slash separates the port from the server, and the colon after them starts the path,
        // so the drive letter's colon stays inside the path.
        QTest::newRow("server, port, path") << "server1/3051:D:\\Base\\db.fd2"
                                            << "server1"
                                            << "3051"
                                            << "D:\\Base\\db.fd2"
                                            << "server1/3051:D:\\Base\\db.fd2";
        // A drive letter followed by a colon is not taken as a server name, so the whole text is
        // the path.
        QTest::newRow("plain path") << "C:\\db\\zq.fd2"
                                    << ""
                                    << ""
                                    << "C:\\db\\zq.fd2"
                                    << "C:\\db\\zq.fd2";
        QTest::newRow("server without port") << "server1:C:\\db\\zq.fd2"
                                             << "server1"
                                             << ""
                                             << "C:\\db\\zq.fd2"
                                             << "server1:C:\\db\\zq.fd2";
        // Blanks around the separators and at both ends are dropped, so the joined form is shorter
        // than the input.
        QTest::newRow("blanks around the parts") << "  server1 / 3051 :D:\\db.fd2  "
                                                 << "server1"
                                                 << "3051"
                                                 << "D:\\db.fd2"
                                                 << "server1/3051:D:\\db.fd2";
        // a UNC name is remote but has no colon: the path alone
        QTest::newRow("UNC") << "\\\\server1\\db\\zq.fd2"
                             << ""
                             << ""
                             << "\\\\server1\\db\\zq.fd2"
                             << "\\\\server1\\db\\zq.fd2";
        // A Unix path after the port splits the same way as a drive path.
        QTest::newRow("host and unix path") << "localhost/3050:/srv/zq.fdb"
                                            << "localhost"
                                            << "3050"
                                            << "/srv/zq.fdb"
                                            << "localhost/3050:/srv/zq.fdb";
        QTest::newRow("unix path alone") << "/srv/zq.fdb"
                                         << ""
                                         << ""
                                         << "/srv/zq.fdb"
                                         << "/srv/zq.fdb";
        // localhost gets no special case: it comes out as the server part like any other name.
        QTest::newRow("localhost is split like any server") << "localhost:C:\\db\\zq.fd2"
                                                            << "localhost"
                                                            << ""
                                                            << "C:\\db\\zq.fd2"
                                                            << "localhost:C:\\db\\zq.fd2";
        // Empty input gives three empty parts and joins back to an empty string.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << ""
                               << "";
    }
    void split() {
        QFETCH(QString, text);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        const ConnectionParts parts = splitConnectionString(text);
        QCOMPARE(parts.server, server);
        QCOMPARE(parts.port, port);
        QCOMPARE(parts.path, path);
        // Joining the split parts must give the joined column, which ties the two functions
        // together.
        QCOMPARE(joinConnectionString(parts), joined);
    }

    void join_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        QTest::newRow("all parts") << "srv"
                                   << "3050"
                                   << "/data/zq.fdb"
                                   << "srv/3050:/data/zq.fdb";
        QTest::newRow("no port") << "srv"
                                 << ""
                                 << "/data/zq.fdb"
                                 << "srv:/data/zq.fdb";
        // A port made only of blanks counts as no port, so no slash is written.
        QTest::newRow("blank port") << "srv"
                                    << "   "
                                    << "/data/zq.fdb"
                                    << "srv:/data/zq.fdb";
        // With no server, the port is left out as well, leaving only the path.
        QTest::newRow("port without server is dropped") << ""
                                                        << "3051"
                                                        << "C:\\db.fd2"
                                                        << "C:\\db.fd2";
        // A server made only of blanks counts as none, and the path is trimmed too.
        QTest::newRow("blank server") << "  "
                                      << "3051"
                                      << " C:\\db.fd2 "
                                      << "C:\\db.fd2";
        QTest::newRow("trimmed parts") << " srv "
                                       << " 3050 "
                                       << " /x.fdb "
                                       << "srv/3050:/x.fdb";
    }
    void join() {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        // The braces build ConnectionParts in server, port, path order.
        QCOMPARE(joinConnectionString({server, port, path}), joined);
    }

    void longPartsAreCut() {
        // The path is 3 + 300 = 303 characters, past the 250 limit.
        const QString path = QStringLiteral("C:\\") + QString(300, QLatin1Char('p'));
        const ConnectionParts parts = splitConnectionString(QStringLiteral("srv:") + path);
        QCOMPARE(parts.server, QStringLiteral("srv"));
        // The cut keeps the first 250 characters, so the path still starts with its drive prefix.
        QCOMPARE(parts.path.size(), 250);
        QCOMPARE(parts.path, path.left(250));
    }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connection_string.moc"
