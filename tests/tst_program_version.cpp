/*
 * Tests the program-version and staging helpers. IsNewerVersion is checked through a data table of
 * dotted strings. The staged update path is checked to be ZQConnect.e32 in the program's own
 * folder. looksLikeExecutable is checked against this test binary's own ELF image, variants of it
 * with one header field rewritten, and images of other formats. The last test checks that
 * writeStagedFile replaces the whole file and fails when the folder is missing.
 */
#include <QtTest>

#include "base/ProgramVersion.h"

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
        // Blanks around a part are ignored, so "1. 2 " reads as 1.2 and beats 1.1.
        QTest::newRow("blanks around") << "1. 2 " << "1.1" << true;
        QTest::newRow("blank before") << "1 .2" << "1.2" << false;
        QTest::newRow("non-numeric is zero") << "1.x" << "1.0" << false;
        // An empty string acts as all zeros: "0.0.1" is newer than "", and two empty strings are
        // equal.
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
    // With or without ".exe", the staged file sits beside the executable as ZQConnect.e32;
    // stagedFilePath builds the same name from a folder.
    void stagedPaths() {
        QCOMPARE(staging::stagedPathForExecutable(QStringLiteral("/opt/zq/ZQConnect")),
                 QStringLiteral("/opt/zq/ZQConnect.e32"));
        QCOMPARE(staging::stagedPathForExecutable(QStringLiteral("C:/zq/ZQConnect.exe")),
                 QStringLiteral("C:/zq/ZQConnect.e32"));
        QCOMPARE(staging::stagedFilePath(QStringLiteral("/opt/zq")), QStringLiteral("/opt/zq/ZQConnect.e32"));
    }
    // Images built from this test program's own header (a real executable of
    // this platform) with one field changed, and other platforms' programs.
    void executableImages_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("staged");
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        // The first 256 KiB of this test program is the native reference; the ELF check below
        // means the rows assume an ELF platform.
        const QByteArray native = self.read(256 * 1024);
        QVERIFY(native.startsWith("\x7f" "ELF"));
        // Copies the native image and overwrites bytes at a given offset, so each row differs from
        // a real executable in one field only.
        const auto patched = [&](qsizetype at, QByteArray bytes) {
            QByteArray b = native;
            b.replace(at, bytes.size(), bytes);
            return b;
        };
        const bool wide = sizeof(void*) == 8;
        // e_machine at offset 18 is read little-endian; the other machine is swapped between the
        // two values named in the comment.
        const quint16 machine = quint16(quint8(native.at(18))) | quint16(quint8(native.at(19))) << 8;
        const quint16 otherMachine = machine == 62 ? 183 : 62; // x86-64 / AArch64
        QByteArray pe(0x200, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = '\x80';
        pe.replace(0x80, 6, QByteArray("PE\0\0\x64\x86", 6)); // AMD64
        const QByteArray machO = QByteArray::fromHex("cffaedfe0c000001000000000200000000000000") + QByteArray(64, '\0');

        QTest::newRow("this platform's program") << native << true;
        // The first 64 bytes are enough to accept, while 40 bytes fail as a truncated header.
        QTest::newRow("only the header") << native.left(64) << true;
        QTest::newRow("position-independent (ET_DYN)") << patched(16, QByteArray("\x03\x00", 2)) << true;
        QTest::newRow("fixed address (ET_EXEC)") << patched(16, QByteArray("\x02\x00", 2)) << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("xml") << QByteArray("<xml/>") << false;
        QTest::newRow("shell script") << QByteArray("#!/bin/sh\nexec true\n") << false;
        QTest::newRow("magic only") << QByteArray("\x7f" "ELF", 4) << false;
        QTest::newRow("truncated header") << native.left(40) << false;
        QTest::newRow("Windows program (MZ/PE)") << pe << false;
        QTest::newRow("bare MZ") << QByteArray("MZ\x90\x00") << false;
        QTest::newRow("Mach-O program") << machO << false;
        // ELF byte 4 holds the word size, so the opposite class of this build's pointer size is
        // written there.
        QTest::newRow("other word size") << patched(4, wide ? "\x01" : "\x02") << false;
        QTest::newRow("other byte order") << patched(5, "\x02") << false;
        // The e_type field at offset 16 decides the case: shared-object and executable types pass,
        // relocatable and core types do not.
        QTest::newRow("relocatable object (ET_REL)") << patched(16, QByteArray("\x01\x00", 2)) << false;
        QTest::newRow("core dump (ET_CORE)") << patched(16, QByteArray("\x04\x00", 2)) << false;
        QTest::newRow("other processor")
            << patched(18, QByteArray(1, char(otherMachine & 0xFF)) + char(otherMachine >> 8)) << false;
    }
    void executableImages() {
        QFETCH(QByteArray, image);
        QFETCH(bool, staged);
        QCOMPARE(staging::looksLikeExecutable(image), staged);
    }
    // The second write is larger than the first; a final size of exactly 300000 shows it replaced
    // the file whole rather than mixing in old bytes.
    void stagedFileWrittenWhole() {
        QTemporaryDir dir;
        const QString path = staging::stagedFilePath(dir.path());
        QVERIFY(staging::writeStagedFile(path, "old image"));
        QVERIFY(staging::writeStagedFile(path, QByteArray(300000, 'x')));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), 300000);
        // A path inside folders that do not exist makes the write return false.
        QVERIFY(!staging::writeStagedFile(dir.filePath(QStringLiteral("no/such/dir/ZQConnect.e32")), "x"));
    }
};

QTEST_GUILESS_MAIN(TestProgramVersion)
#include "tst_program_version.moc"
