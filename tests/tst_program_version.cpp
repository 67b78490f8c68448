#include <QtTest>

#include "update/ProgramVersion.h"

class TestProgramVersion : public QObject {
    Q_OBJECT
private slots:
    void isNewer_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("newer");
        QTest::newRow("last component") << "1.0.0.22" << "1.0.0.21" << true;
        QTest::newRow("equal") << "1.0.0.21" << "1.0.0.21" << false;
        QTest::newRow("older") << "1.0.0.20" << "1.0.0.21" << false;
        QTest::newRow("shorter but newer") << "1.0.1" << "1.0.0.21" << true;
        QTest::newRow("missing parts are zero") << "1.0" << "1.0.0.0" << false;
        QTest::newRow("major wins") << "2" << "1.9.9" << true;
        QTest::newRow("numbers not text") << "1.10" << "1.9" << true;
        QTest::newRow("blanks around") << "1. 2 " << "1.1" << true;
        QTest::newRow("blank before") << "1 .2" << "1.2" << false;
        QTest::newRow("non-numeric is zero") << "1.x" << "1.0" << false;
        QTest::newRow("empty candidate") << "" << "1.0" << false;
        QTest::newRow("empty reference") << "0.0.1" << "" << true;
        QTest::newRow("both empty") << "" << "" << false;
    }
    void isNewer() {
        QFETCH(QString, candidate);
        QFETCH(QString, reference);
        QFETCH(bool, newer);
        QCOMPARE(IsNewerVersion(candidate, reference), newer);
    }
    void stagedPaths() {
        QCOMPARE(staging::stagedPathForExecutable(QStringLiteral("/opt/zq/ZQConnect")),
                 QStringLiteral("/opt/zq/ZQConnect.e32"));
        QCOMPARE(staging::stagedPathForExecutable(QStringLiteral("C:/zq/ZQConnect.exe")),
                 QStringLiteral("C:/zq/ZQConnect.e32"));
        QCOMPARE(staging::stagedFilePath(QStringLiteral("/opt/zq")), QStringLiteral("/opt/zq/ZQConnect.e32"));
    }
    void executableImages() {
        QVERIFY(!staging::looksLikeExecutable(QByteArray()));
        QVERIFY(!staging::looksLikeExecutable("<xml/>"));
        QVERIFY(staging::looksLikeExecutable(QByteArray("\x7f" "ELF\x02\x01", 6)));
        QVERIFY(staging::looksLikeExecutable("MZ\x90"));
    }
    void stagedFileWrittenWhole() {
        QTemporaryDir dir;
        const QString path = staging::stagedFilePath(dir.path());
        QVERIFY(staging::writeStagedFile(path, "old image"));
        QVERIFY(staging::writeStagedFile(path, QByteArray(300000, 'x')));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), 300000);
        QVERIFY(!staging::writeStagedFile(dir.filePath(QStringLiteral("no/such/dir/ZQConnect.e32")), "x"));
    }
};

QTEST_GUILESS_MAIN(TestProgramVersion)
#include "tst_program_version.moc"
