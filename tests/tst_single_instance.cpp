#include <QtTest>

#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QProcess>
#include <QUuid>
#include <cstdio>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The test starts copies of itself in a child mode: "--child <mode> <name>
// <lock folder>". Modes: "first" claims and listens, printing "activated"
// for every request; "starting" claims without listening; "second" claims
// and exits with the outcome as its code. Every child ends by itself.
namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(2);
    SingleInstance instance(args.value(3));
    // "-": the user's runtime folder, as the program finds it
    if (args.value(4) != QLatin1String("-")) instance.setLockFolder(args.value(4));
    instance.setConnectTimeout(2000);
    const SingleInstance::Outcome outcome = instance.claim();
    if (mode == QLatin1String("second")) return int(outcome);
    if (outcome != SingleInstance::Outcome::First) return 10 + int(outcome);
    if (mode == QLatin1String("first")) {
        QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] { say("activated"); });
        if (!instance.listen()) return 20;
        say("listening");
    } else {
        say("holding");
    }
    // Ends on its own at the latest after 30 s, or when the test closes stdin.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_name;
    QList<QProcess*> m_children;

    QProcess* start(const QString& mode, const QString& folder = QString(),
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--child"), mode, m_name, folder.isEmpty() ? m_dir.path() : folder});
        m_children << process;
        return process;
    }
    static bool waitForLine(QProcess* process, const QByteArray& line, int timeoutMs = 15000) {
        QDeadlineTimer deadline(timeoutMs);
        QByteArray seen;
        while (!deadline.hasExpired()) {
            if (process->bytesAvailable() == 0 && !process->waitForReadyRead(200)) {
                if (process->state() == QProcess::NotRunning) break;
                continue;
            }
            seen += process->readAllStandardOutput();
            if (seen.split('\n').contains(line)) return true;
        }
        return false;
    }
    static int runSecond(TestSingleInstance* self, const QString& folder = QString(),
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess* second = self->start(QStringLiteral("second"), folder, env);
        if (!second->waitForFinished(20000)) return -1;
        return second->exitStatus() == QProcess::NormalExit ? second->exitCode() : -2;
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // A name of its own per case: never meets a real running copy.
        m_name = QStringLiteral("ZQ Connect test ") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }
    void cleanup() {
        for (QProcess* process : std::as_const(m_children)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        m_children.clear();
    }

    static bool setOwner(const QString& path, uid_t uid, gid_t gid) {
        return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }
    static bool makeFolder(const QString& path, mode_t mode) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }

    void defaultNameAndLockFile() {
        SingleInstance instance;
        instance.setLockFolder(m_dir.path());
        QVERIFY(QFileInfo(instance.lockFileName()).fileName().startsWith(QStringLiteral("ZQ_Connect")));
        QCOMPARE(QFileInfo(instance.lockFileName()).absolutePath(),
                 QFileInfo(m_dir.path()).absoluteFilePath());
    }

    void secondCopyActivatesFirstAndExits() {
        QProcess* first = start(QStringLiteral("first"));
        QVERIFY(waitForLine(first, "listening"));
        QCOMPARE(runSecond(this), int(SingleInstance::Outcome::ActivatedOther));
        QVERIFY(waitForLine(first, "activated"));
        QCOMPARE(first->state(), QProcess::Running); // the first copy carries on
        // A third start is answered the same way.
        QCOMPARE(runSecond(this), int(SingleInstance::Outcome::ActivatedOther));
    }

    void copyStillStartingMakesSecondExit() {
        QProcess* holder = start(QStringLiteral("starting"));
        QVERIFY(waitForLine(holder, "holding"));
        QCOMPARE(runSecond(this), int(SingleInstance::Outcome::OtherStarting));
    }

    void staleLockAndServerAfterCrash() {
        QProcess* first = start(QStringLiteral("first"));
        QVERIFY(waitForLine(first, "listening"));
        first->kill(); // no clean-up: the lock file and the socket stay behind
        QVERIFY(first->waitForFinished(10000));
        // The next copy takes over as the first one and can listen.
        QProcess* next = start(QStringLiteral("first"));
        QVERIFY(waitForLine(next, "listening"));
        QCOMPARE(runSecond(this), int(SingleInstance::Outcome::ActivatedOther));
        QVERIFY(waitForLine(next, "activated"));
    }

    // The lock and the server live in a folder nobody else may enter:
    // $XDG_RUNTIME_DIR when it is the user's own and closed (never through a
    // link), else a 0700 folder of the user's in the temporary folder, else
    // in the home folder when another user holds that name.
    void runtimeFolderChoice_data() {
        QTest::addColumn<QString>("xdg");      // what XDG_RUNTIME_DIR names, relative to the case folder
        QTest::addColumn<QString>("prepare");  // how the case folder is made ready
        QTest::addColumn<QString>("expected"); // the folder chosen, relative to the case folder
        const QString inTemp = QStringLiteral("tmp/zqconnect-%1").arg(::geteuid());
        QTest::newRow("private runtime folder") << "run" << "run 700" << "run";
        QTest::newRow("unset") << "" << "" << inTemp;
        QTest::newRow("relative") << "!relative" << "" << inTemp;
        QTest::newRow("open to the group") << "run" << "run 750" << inTemp;
        QTest::newRow("open to all") << "run" << "run 1777" << inTemp;
        QTest::newRow("a link to a private folder") << "link" << "run 700, link" << inTemp;
        QTest::newRow("missing") << "gone" << "" << inTemp;
        QTest::newRow("own folder in temp left loose is narrowed") << "" << "tmp-own 755" << inTemp;
        QTest::newRow("another user's folder in temp") << "" << "tmp-other" << "home/.cache/zqconnect-runtime";
        QTest::newRow("a link in temp") << "" << "tmp-link" << "home/.cache/zqconnect-runtime";
    }
    void runtimeFolderChoice() {
        QFETCH(QString, xdg);
        QFETCH(QString, prepare);
        QFETCH(QString, expected);
        const passwd* nobody = ::getpwnam("nobody");
        if (prepare == QLatin1String("tmp-other") && (::geteuid() != 0 || !nobody))
            QSKIP("needs root and the account nobody");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QDir dir(base.path());
        QVERIFY(dir.mkpath(QStringLiteral("tmp")) && dir.mkpath(QStringLiteral("home")));
        const QString mine = dir.filePath(QStringLiteral("tmp/zqconnect-%1").arg(::geteuid()));
        if (prepare.startsWith(QLatin1String("run ")))
            QVERIFY(makeFolder(dir.filePath(QStringLiteral("run")),
                               prepare.section(u' ', 1, 1).remove(u',').toUInt(nullptr, 8)));
        if (prepare.endsWith(QLatin1String(", link")))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("run")), dir.filePath(QStringLiteral("link"))));
        if (prepare == QLatin1String("tmp-own 755")) QVERIFY(makeFolder(mine, 0755));
        if (prepare == QLatin1String("tmp-other")) {
            QVERIFY(makeFolder(mine, 0777));
            QVERIFY(setOwner(mine, nobody->pw_uid, nobody->pw_gid));
        }
        if (prepare == QLatin1String("tmp-link")) {
            QVERIFY(makeFolder(dir.filePath(QStringLiteral("elsewhere")), 0700));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), mine));
        }

        const QByteArray oldXdg = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR"), oldHome = qgetenv("HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", oldXdg);
            if (oldXdg.isNull()) qunsetenv("XDG_RUNTIME_DIR");
            qputenv("TMPDIR", oldTmp);
            if (oldTmp.isNull()) qunsetenv("TMPDIR");
            qputenv("HOME", oldHome);
        });
        if (xdg.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg.startsWith(u'!') ? xdg.mid(1) : dir.filePath(xdg)));
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
        qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));

        const QString chosen = SingleInstance::runtimeFolder();
        QCOMPARE(chosen, dir.filePath(expected));
        QVERIFY(SingleInstance::isPrivateFolder(chosen));
        // A folder of another user or a link is never changed.
        if (prepare == QLatin1String("tmp-other")) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(mine).constData(), &st), 0);
            QCOMPARE(st.st_uid, nobody->pw_uid);
            QCOMPARE(int(st.st_mode & 07777), 0777);
        }
        if (prepare == QLatin1String("tmp-link")) QVERIFY(QFileInfo(mine).isSymLink());
        SingleInstance instance;
        QCOMPARE(QFileInfo(instance.lockFileName()).absolutePath(), chosen);
        QCOMPARE(instance.serverName(), QDir(chosen).filePath(QStringLiteral("ZQ Connect")));
    }

    // A lock file and a server planted by another user where the program
    // kept them before (the temporary folder), and a planted folder of the
    // user's temporary name, stop nothing: the first real copy runs and a
    // second real copy reaches it, not the planted server.
    void plantedLockDoesNotStopTheProgram() {
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody) QSKIP("needs root and the account nobody");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(makeFolder(base.path(), 0755)); // the other user reaches its temporary folder
        const QDir dir(base.path());
        QVERIFY(makeFolder(dir.filePath(QStringLiteral("tmp")), 01777));
        QVERIFY(dir.mkpath(QStringLiteral("home")));
        SingleInstance before(m_name); // where a copy kept its files before: the temporary folder
        before.setLockFolder(dir.filePath(QStringLiteral("tmp")));
        const QString planted = before.lockFileName();
        const QString plantedFolder = dir.filePath(QStringLiteral("tmp/zqconnect-%1").arg(::geteuid()));
        QVERIFY(makeFolder(plantedFolder, 0777));
        QVERIFY(setOwner(plantedFolder, nobody->pw_uid, nobody->pw_gid));
        // The other user's process holds a lock file of the name the program
        // used in the temporary folder (a live holder: never stale) and
        // serves the program's old server name there, answering every request.
        const QString plantedSocket = before.serverName();
        QProcess impostor;
        impostor.setProgram(QStringLiteral("setpriv"));
        impostor.setArguments(
            {QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
             QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
             QStringLiteral("import fcntl,os,socket,sys\n"
                            "f=open(sys.argv[2],'w')\n"
                            "f.write('%d\\n%s\\n%s\\n'%(os.getpid(),os.path.basename(os.readlink('/proc/self/exe')),"
                            "socket.gethostname()))\nf.flush()\nfcntl.flock(f,fcntl.LOCK_EX)\n"
                            "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(5)\n"
                            "print('up',flush=True)\ns.settimeout(30)\n"
                            "while True:\n c,_=s.accept()\n c.recv(64)\n c.sendall(b'OK\\n')\n c.close()\n"),
             plantedSocket, planted});
        impostor.start();
        const auto stopImpostor = qScopeGuard([&] {
            impostor.kill();
            impostor.waitForFinished(5000);
        });
        if (!impostor.waitForReadyRead(10000)) QSKIP("python3 is needed for the other user's process");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        // The fixture bites: in the temporary folder, where the files were
        // kept before, the plant stops a copy.
        QVERIFY(runSecond(this, dir.filePath(QStringLiteral("tmp")), env) != int(SingleInstance::Outcome::First));

        QProcess* first = start(QStringLiteral("first"), QStringLiteral("-"), env);
        QVERIFY2(waitForLine(first, "listening"), first->readAllStandardError().constData());
        QCOMPARE(runSecond(this, QStringLiteral("-"), env), int(SingleInstance::Outcome::ActivatedOther));
        QVERIFY(waitForLine(first, "activated"));
        // The program's files are in the user's own folder of the home.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("home/.cache/zqconnect-runtime/") + m_name)));
    }

    // The lock file is there while a copy runs and gone once it ended
    // (the start looks for it to decide whether another copy may run), and
    // the next copy takes the lock at once.
    void lockFileLastsAsLongAsTheCopy() {
        QString file;
        {
            SingleInstance instance(m_name);
            instance.setLockFolder(m_dir.path());
            file = instance.lockFileName();
            QCOMPARE(instance.claim(), SingleInstance::Outcome::First);
            QVERIFY(QFileInfo::exists(file));
            QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                     QFile::Permissions());
            QCOMPARE(runSecond(this), int(SingleInstance::Outcome::OtherStarting));
        }
        QVERIFY(!QFileInfo::exists(file));
        SingleInstance next(m_name);
        next.setLockFolder(m_dir.path());
        QCOMPARE(next.claim(), SingleInstance::Outcome::First);
    }

    void inProcessFirstCopyListens() {
        SingleInstance instance(m_name);
        instance.setLockFolder(m_dir.path());
        QCOMPARE(instance.claim(), SingleInstance::Outcome::First);
        QVERIFY(instance.listen());
        QVERIFY(instance.isListening());
        QSignalSpy spy(&instance, &SingleInstance::activationRequested);
        QProcess* second = start(QStringLiteral("second"));
        // The answer needs this event loop running: wait with QTRY.
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 20000);
        QCOMPARE(second->exitCode(), int(SingleInstance::Outcome::ActivatedOther));
        QCOMPARE(spy.size(), 1);
    }
};

int main(int argc, char** argv) {
    if (argc >= 5 && qstrcmp(argv[1], "--child") == 0) return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
