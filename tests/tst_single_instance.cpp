#include <QtTest>

#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QProcess>
#include <QUuid>
#include <cstdio>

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
    instance.setLockFolder(args.value(4));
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

    QProcess* start(const QString& mode) {
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--child"), mode, m_name, m_dir.path()});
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
    static int runSecond(TestSingleInstance* self) {
        QProcess* second = self->start(QStringLiteral("second"));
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
        QLocalServer::removeServer(m_name);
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
