/*
 * Tests the ZQCopyFile helper as a separate process. Each case builds a scratch folder holding an
 * executable ZQConnect and a staged ZQConnect.e32, runs the helper on the staged path, and then
 * checks the bytes left in ZQConnect. The system binaries /bin/true, /bin/false and /bin/sleep
 * serve as distinct, recognisable program images, so a replacement shows up as a byte-for-byte
 * change. The helper is taken from ZQ_BIN_DIR/ZQCopyFile, so that variable has to name the folder
 * holding the built helper.
 */
#include <QtTest>

// Drives the real ZQCopyFile program on a scratch program folder.
class TestCopyFile : public QObject {
    Q_OBJECT
    QString copier() const { return qEnvironmentVariable("ZQ_BIN_DIR") + QStringLiteral("/ZQCopyFile"); }

    // Removes any old target first because QFile::copy does not overwrite an existing file. It
    // then adds the owner execute bit so the copy can be started as a program.
    static void copyBinary(const QString& from, const QString& to) {
        QFile::remove(to);
        QVERIFY(QFile::copy(from, to));
        QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
    }
    // Returns an empty array when the file cannot be opened, so a missing file compares equal to
    // an empty one.
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits up to 30 seconds. On a timeout the helper is killed and -1 is returned, which differs
    // from the success code 0. Standard error is captured only when err is given.
    int runCopier(const QString& staged, QString* err = nullptr) {
        QProcess p;
        p.start(copier(), {staged});
        if (!p.waitForFinished(30000)) {
            p.kill();
            return -1;
        }
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    }

private slots:
    // The old program is /bin/false and the staged one is /bin/true. After a zero exit the
    // executable must hold /bin/true's bytes and keep its execute bit. Neither the staged file nor
    // a leftover ZQConnect.new may remain.
    void replacesExecutableAndRemovesStagedFile() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("ZQConnect"));
        const QString staged = dir.filePath(QStringLiteral("ZQConnect.e32"));
        copyBinary(QStringLiteral("/bin/false"), exe);
        copyBinary(QStringLiteral("/bin/true"), staged);
        QCOMPARE(runCopier(staged), 0);
        QCOMPARE(bytes(exe), bytes(QStringLiteral("/bin/true")));
        QVERIFY(QFileInfo(exe).isExecutable());
        QVERIFY(!QFile::exists(staged));
        QVERIFY(!QFile::exists(exe + QStringLiteral(".new")));
    }
    // Each row is an image the helper must refuse: empty, plain text, a Windows executable header,
    // and a copy of /bin/true whose two-byte ELF type field at offset 16 is overwritten with 1.
    void refusesEmptyOrForeignImage_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a program") << QByteArray("<?xml version=\"1.0\"?>");
        QByteArray windows(0x400, '\0'); // a Windows program: "MZ", then the PE header
        windows.replace(0, 2, "MZ");
        windows[0x3C] = '\x80';
        windows.replace(0x80, 6, QByteArray("PE\0\0\x64\x86", 6));
        QTest::newRow("Windows program") << windows;
        QByteArray object = bytes(QStringLiteral("/bin/true")); // an object file, not a program
        object[16] = 1;
        object[17] = 0;
        QTest::newRow("relocatable object") << object;
    }
    // The staged file is written from the row's bytes. A refusal means a non-zero exit, a message
    // on standard error, and the installed /bin/false bytes left untouched.
    void refusesEmptyOrForeignImage() {
        QFETCH(QByteArray, image);
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("ZQConnect"));
        const QString staged = dir.filePath(QStringLiteral("ZQConnect.e32"));
        copyBinary(QStringLiteral("/bin/false"), exe);
        QFile f(staged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
        f.close();
        QString err;
        QVERIFY(runCopier(staged, &err) != 0);
        QVERIFY(!err.isEmpty());
        QCOMPARE(bytes(exe), bytes(QStringLiteral("/bin/false")));
    }
    // With no staged file at all the helper must end with a non-zero code.
    void missingStagedFile() {
        QTemporaryDir dir;
        QVERIFY(runCopier(dir.filePath(QStringLiteral("ZQConnect.e32"))) != 0);
    }
    // /bin/sleep stands in as the installed program and is started with argument 2, so it runs for
    // about two seconds. The helper, started meanwhile, must not touch the file while it runs and
    // must replace it after that process exits.
    void waitsForTheRunningProgram() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("ZQConnect"));
        const QString staged = dir.filePath(QStringLiteral("ZQConnect.e32"));
        copyBinary(QStringLiteral("/bin/sleep"), exe);
        copyBinary(QStringLiteral("/bin/true"), staged);
        QProcess running;
        running.start(exe, {QStringLiteral("2")});
        QVERIFY(running.waitForStarted(5000));
        QProcess copierProcess;
        copierProcess.start(copier(), {staged});
        QVERIFY(copierProcess.waitForStarted(5000));
        // While the old program runs its file stays as it was.
        QTest::qWait(500);
        QCOMPARE(bytes(exe), bytes(QStringLiteral("/bin/sleep")));
        // The helper gets up to 20 seconds after the running program ends to finish the swap and
        // exit with 0.
        QVERIFY(running.waitForFinished(10000));
        QVERIFY(copierProcess.waitForFinished(20000));
        QCOMPARE(copierProcess.exitCode(), 0);
        QCOMPARE(bytes(exe), bytes(QStringLiteral("/bin/true")));
    }
};

QTEST_GUILESS_MAIN(TestCopyFile)
#include "tst_copy_file.moc"
