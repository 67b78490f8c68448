// Two processes open the same embedded database file at once through the
// local Firebird root (SuperClassic), each seeing the other's committed rows.
// The test executable re-launches itself as the second process:
//   tst_fb_shared_embedded --writer <program folder> <database file>
// or as a process that holds an attachment until its input closes:
//   tst_fb_shared_embedded --hold <program folder> <database file>

#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "data/fb/FbLockFolder.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/FbTestEnv.h"

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kRowsEach = 20;
constexpr int kWaitMs = 30000;

FbDatabase* openShared(FbDatabase& db, const QString& file) {
    db.setDatabaseName(file);
    db.setParams(FbTestEnv::sysdbaParams());
    db.open();
    return &db;
}

int countWhere(FbDatabase& db, int writer) {
    FbTransaction r(db);
    FbQuery q(r);
    q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM ZQC_IO_OUT WHERE MO_PR_2 = ?"), {writer});
    return q.asInt("N");
}

// Inserts rows marked `writer`, one committed row at a time, and waits (bounded)
// until the other process's rows are all visible. Returns the rows seen.
int writeAndWait(FbDatabase& db, int writer, int other) {
    FbTransaction w(db, FbTransaction::ReadWrite);
    FbQuery q(w);
    for (int i = 0; i < kRowsEach; ++i) {
        w.restart();
        q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_PR_2, MO_TIN) VALUES (0, ?, ?)"),
               {writer, QString::number(i)});
        w.commit();
        QThread::msleep(20);
    }
    QElapsedTimer t;
    t.start();
    int seen = 0;
    while ((seen = countWhere(db, other)) < kRowsEach && t.elapsed() < kWaitMs)
        QThread::msleep(50);
    return seen;
}

int writerMain(const QString& programFolder, const QString& file) {
    FbEngineConfig::prepareLocalRoot(programFolder);
    try {
        FbDatabase db;
        openShared(db, file);
        const int seen = writeAndWait(db, 2, 1);
        std::printf("seen %d\n", seen);
        return seen == kRowsEach ? 0 : 3;
    } catch (const FbError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
// Attaches to `file` through the root of `programFolder`, says "attached"
// and stays until its standard input closes (or it is killed).
int holderMain(const QString& programFolder, const QString& file) {
    FbEngineConfig::prepareLocalRoot(programFolder);
    try {
        FbDatabase db;
        openShared(db, file);
        std::printf("attached\n");
        std::fflush(stdout);
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
        db.close();
        return 0;
    } catch (const FbError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}

// A holder process with a lock folder of its own (not this process's).
struct Holder {
    QProcess p;
    Holder(const QString& programFolder, const QString& file) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIREBIRD"));
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), programFolder, file});
    }
    bool attached() {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("attached") && t.elapsed() < kWaitMs && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        return out.contains("attached");
    }
    ~Holder() {
        if (p.state() == QProcess::NotRunning) return;
        p.closeWriteChannel();
        if (!p.waitForFinished(kWaitMs)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};

QStringList traceFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("fb_trace_*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}
} // namespace

class TestFbSharedEmbedded : public QObject {
    Q_OBJECT
public:
    QTemporaryDir m_folder; // the "program folder" with its local/ subfolder

private slots:
    void localRoot() {
        const QString root = FbEngineConfig::prepareLocalRoot(m_folder.path());
        QCOMPARE(root, QDir(m_folder.filePath(QStringLiteral("local/firebird"))).absolutePath());
        QFile conf(root + QStringLiteral("/firebird.conf"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray text = conf.readAll();
        QVERIFY(text.contains("ServerMode = SuperClassic"));
        QVERIFY(text.contains("Providers = Remote,Engine12,Loopback"));
        for (const char* name : {"firebird.msg", "intl", "plugins", "plugins.conf", "databases.conf", "lib"})
            QVERIFY2(QFileInfo(root + QLatin1Char('/') + QLatin1String(name)).isSymLink(), name);
        QCOMPARE(qEnvironmentVariable("FIREBIRD"), root);
        QCOMPARE(qEnvironmentVariable("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
        QVERIFY(QFileInfo(root + QStringLiteral("/lock")).isWritable());
        // Idempotent, and a folder without local/ is left alone.
        QCOMPARE(FbEngineConfig::prepareLocalRoot(m_folder.path()), root);
        QTemporaryDir bare;
        QCOMPARE(FbEngineConfig::prepareLocalRoot(bare.path()), QString());
        QVERIFY(!QFileInfo::exists(bare.filePath(QStringLiteral("local"))));
    }

    // An engine killed while attached leaves its trace configuration file in
    // the lock folder. Such files are deleted at the next start, but never
    // while an engine uses the trace storage, never another user's file and
    // never a link (nor what it points at); the engine works on afterwards.
    void traceFilesOfKilledEnginesAreCleaned() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close(); // the holders own the file from here
        QTemporaryDir programFolder;
        QVERIFY(QDir(programFolder.path()).mkdir(QStringLiteral("local")));
        const QString lock = programFolder.filePath(QStringLiteral("local/firebird/lock"));
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
        }
        QStringList leftBehind;
        {
            Holder killed(programFolder.path(), env.filePath());
            QVERIFY(killed.attached());
            leftBehind = traceFiles(lock);
            QVERIFY2(!leftBehind.isEmpty(), "the engine made no trace file");
            // Files that are not the engine's leftovers of this user.
            QVERIFY(QFile::link(victim, lock + QStringLiteral("/fb_trace_Link01")));
            QFile other(lock + QStringLiteral("/fb_trace_Other1"));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.close();
            QCOMPARE(::chown(QFile::encodeName(other.fileName()).constData(), 65534, 65534), 0);
            QFile stale(lock + QStringLiteral("/fb_trace_Stale1"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.close();

            // In use: nothing goes.
            QCOMPARE(FbLockFolder::removeStaleTraceFiles(lock), QStringList());
            QCOMPARE(traceFiles(lock).size(), leftBehind.size() + 3);

            killed.p.kill();
            QVERIFY(killed.p.waitForFinished(kWaitMs));
        }
        QStringList expected = leftBehind;
        expected << QStringLiteral("fb_trace_Stale1");
        QStringList removed = FbLockFolder::removeStaleTraceFiles(lock);
        removed.sort();
        expected.sort();
        QCOMPARE(removed, expected);
        QCOMPARE(traceFiles(lock), (QStringList{QStringLiteral("fb_trace_Link01"), QStringLiteral("fb_trace_Other1")}));
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        QVERIFY(QFileInfo::exists(lock + QStringLiteral("/fb12_trace")));

        // The next engine starts its trace storage afresh and works.
        Holder next(programFolder.path(), env.filePath());
        QVERIFY(next.attached());
    }

    void twoProcessesShareAFile() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), m_folder.path(), env.filePath()});
        QVERIFY(writer.waitForStarted(10000));
        // This process writes and reads at the same time as the other one.
        const int seen = writeAndWait(env.db(), 1, 2);
        QVERIFY(writer.waitForFinished(kWaitMs + 10000));
        const QByteArray out = writer.readAllStandardOutput();
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY2(out.contains("seen 20"), out.constData());
        QCOMPARE(seen, kRowsEach);
        QCOMPARE(countWhere(env.db(), 1) + countWhere(env.db(), 2), 2 * kRowsEach);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0)
        return writerMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0)
        return holderMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestFbSharedEmbedded test;
    // The local root must exist before the client library is loaded.
    QDir(test.m_folder.path()).mkdir(QStringLiteral("local"));
    FbEngineConfig::prepareLocalRoot(test.m_folder.path());
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fb_shared_embedded.moc"
