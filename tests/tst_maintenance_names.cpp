#include <QtTest>

#include "maintenance/MaintenanceNames.h"
#include "maintenance/MaintenanceRun.h"

using namespace MaintenanceNames;
Q_DECLARE_METATYPE(MaintenanceNames::Protocol)

// How a connector database name is split for the service manager, and the
// names of the backup files, as tables of cases.
class TestMaintenanceNames : public QObject {
    Q_OBJECT
private slots:
    void splitsNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("file");
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<QString>("host");
        QTest::newRow("tcp with port") << "127.0.0.1/3051:D:\\Base\\db.fd2" << "127.0.0.1/3051" << "D:\\Base\\db.fd2"
                                       << Protocol::Tcp << "127.0.0.1/3051";
        QTest::newRow("windows local") << "D:\\Base\\db.fd2" << "" << "D:\\Base\\db.fd2" << Protocol::Local << "";
        QTest::newRow("server drive") << "server1:C:\\db\\zq.fd2" << "server1" << "C:\\db\\zq.fd2" << Protocol::Tcp
                                      << "server1";
        QTest::newRow("localhost posix") << "localhost:/srv/db/zq.fdb" << "localhost" << "/srv/db/zq.fdb"
                                         << Protocol::Tcp << "localhost";
        QTest::newRow("server posix") << "server1:/srv/db/zq.fdb" << "server1" << "/srv/db/zq.fdb" << Protocol::Tcp
                                      << "server1";
        QTest::newRow("posix local") << "/var/lib/zqconnect/db/zqconnect.fd2" << ""
                                     << "/var/lib/zqconnect/db/zqconnect.fd2" << Protocol::Local << "";
        QTest::newRow("unc") << "\\\\server1\\db\\zq.fd2" << "" << "\\\\server1\\db\\zq.fd2" << Protocol::NamedPipe
                             << "\\\\";
        QTest::newRow("unc with drive") << "\\\\server1\\D:\\db\\zq.fd2" << "\\\\server1\\D" << "\\db\\zq.fd2"
                                        << Protocol::NamedPipe << "\\\\server1\\D";
        QTest::newRow("slashes") << "server1://db/zq.fd2" << "server1" << "//db/zq.fd2" << Protocol::NamedPipe
                                 << "\\\\server1";
        const QString longTail = QStringLiteral("/") + QString(1200, QLatin1Char('a'));
        QTest::newRow("long path cut") << QStringLiteral("host:") + longTail << "host" << longTail.left(1000)
                                       << Protocol::Tcp << "host";
    }
    void splitsNames() {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(QString, file);
        QFETCH(Protocol, protocol);
        QFETCH(QString, host);
        QCOMPARE(DBServerName(name), server);
        QCOMPARE(DBFilePath(name), file);
        QCOMPARE(DBProtocol(name), protocol);
        QCOMPARE(serviceHost(name), host);
    }

    void backupFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("alone");
        QTest::addColumn<QString>("withRestore");
        QTest::newRow("remote drive, own folder") << "server1:D:\\Base\\db.fd2" << ""
                                                  << "D:\\Base\\ZQACCOUNT-20240102-03-04.FBK" << "D:\\Base\\db.fbk";
        QTest::newRow("local posix, own folder") << "/srv/zq/db.fd2" << "" << "/srv/zq/ZQACCOUNT-20240102-03-04.FBK"
                                                 << "/srv/zq/db.fbk";
        QTest::newRow("folder with delimiter") << "localhost:/srv/zq/db.fdb" << " /tmp/back/ "
                                               << "/tmp/back/ZQACCOUNT-20240102-03-04.FBK" << "/srv/zq/db.fbk";
        QTest::newRow("windows folder") << "D:\\Base\\db.fd2" << "E:\\Back\\" << "E:\\Back\\ZQACCOUNT-20240102-03-04.FBK"
                                        << "D:\\Base\\db.fbk";
        QTest::newRow("drive root") << "D:\\db.fd2" << "D:\\" << "D:\\ZQACCOUNT-20240102-03-04.FBK" << "D:\\db.fbk";
        QTest::newRow("posix root") << "/db.fd2" << "" << "/ZQACCOUNT-20240102-03-04.FBK" << "/db.fbk";
        QTest::newRow("root folder given") << "/srv/db.fd2" << "/" << "/ZQACCOUNT-20240102-03-04.FBK" << "/srv/db.fbk";
        QTest::newRow("no extension, dotted folder") << "host:/srv/a.b/db" << "" << "/srv/a.b/ZQACCOUNT-20240102-03-04.FBK"
                                                     << "/srv/a.b/db.fbk";
        QTest::newRow("bare file") << "db.fdb" << "" << "ZQACCOUNT-20240102-03-04.FBK" << "db.fbk";
    }
    void backupFiles() {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, alone);
        QFETCH(QString, withRestore);
        const QDateTime at(QDate(2024, 1, 2), QTime(3, 4, 59));
        QCOMPARE(backupFileName(at), QStringLiteral("ZQACCOUNT-20240102-03-04.FBK"));
        QCOMPARE(backupFilePath(name, folder, at), alone);
        QCOMPARE(backupRestoreFile(name), withRestore);
    }

    void backupFolderRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("folder");
        QTest::newRow("local, existing") << "/srv/db.fd2" << " /tmp/x " << true << "/tmp/x";
        QTest::newRow("local, missing") << "/srv/db.fd2" << "/tmp/x" << false << "";
        QTest::newRow("remote ignores the edit") << "server1:D:\\Base\\db.fd2" << "/tmp/x" << true << "";
        QTest::newRow("localhost is local") << "localhost:D:\\Base\\db.fd2" << "/tmp/x" << true << "/tmp/x";
        QTest::newRow("127.0.0.1 with port is local") << "127.0.0.1/3051:D:\\Base\\db.fd2" << "/tmp/x" << true << "/tmp/x";
        QTest::newRow("unc is remote") << "\\\\server1\\db.fd2" << "/tmp/x" << true << "";
        QTest::newRow("empty edit") << "/srv/db.fd2" << "  " << true << "";
    }
    void backupFolderRule() {
        QFETCH(QString, name);
        QFETCH(QString, edit);
        QFETCH(bool, exists);
        QFETCH(QString, folder);
        QCOMPARE(backupFolderFor(name, edit, exists), folder);
    }

    void operationTexts() {
        const QString n = QStringLiteral("localhost:/srv/db.fdb");
        QCOMPARE(MaintenanceRun::operationText(0, n, "x"), QStringLiteral(" перевірку бази даних ") + n);
        QCOMPARE(MaintenanceRun::operationText(1, n, "x"), QStringLiteral(" BackUp бази даних ") + n);
        QCOMPARE(MaintenanceRun::operationText(2, n, "x"), QStringLiteral(" BackUp-Restore бази даних ") + n);
        QCOMPARE(MaintenanceRun::operationText(3, n, "/b/a.fbk"),
                 QStringLiteral(" Restore бази даних ") + n + QStringLiteral(" з файлу BackUp /b/a.fbk"));
        QCOMPARE(MaintenanceRun::operationText(4, n, "x"), QString());
        QCOMPARE(MaintenanceRun::operationText(-1, n, "x"), QString());
    }
};

QTEST_GUILESS_MAIN(TestMaintenanceNames)
#include "tst_maintenance_names.moc"
