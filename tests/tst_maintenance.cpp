// Validation, backup and restore of a connector database through the
// service layer, on the server and embedded, and the exclusive-access check
// with a second process attached. The test executable re-launches itself as
// that second process:
//   tst_maintenance --attach <program folder> <connection string>
// (attaches, prints "attached", stays until its standard input closes).

#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbEngineConfig.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "log/ActivityLog.h"
#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceRun.h"
#include "support/FbTestEnv.h"
#include "support/PageDamage.h"
#include "support/ScriptedPrompt.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kRows = 300;

// Runs in the child process that `OtherProcess` starts. It attaches as SYSDBA to the given
// connection and reports success with the word "attached" on standard output. It then holds the
// attachment until its standard input ends. It returns 0 after detaching, or 2 if the engine
// throws on open or close.
int attachMain(const QString& programFolder, const QString& connection) {
    // Prepares the embedded root from the same program folder the parent passed on, so an embedded
    // attachment in the child and the parent's own attachments share one root. `main` does the
    // same before running the tests.
    FbEngineConfig::prepareLocalRoot(programFolder);
    try {
        FbDatabase db;
        db.setDatabaseName(connection);
        db.setParams(FbTestEnv::sysdbaParams());
        db.open();
        // `OtherProcess::attached` polls standard output for exactly this word, so the text must
        // match the search there.
        std::printf("attached\n");
        // Standard output is a pipe here, so it is not line-buffered. Without the flush the word
        // could sit in the buffer while the parent gives up after its 30-second wait.
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line); // until the test closes the pipe
        db.close();
        return 0;
    } catch (const FbError& e) {
        // The parent forwards this process's standard error to its own, so the engine's message
        // appears in the test log. The parent then sees the process end without the word it waits
        // for.
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}

// Rows with text and blobs, so a lost or changed row shows in the checksum.
void fill(FbDatabase& db, int rows) {
    // All rows go into one read-write transaction. It is committed only after the last insert, so
    // an insert that throws leaves none of the rows behind.
    FbTransaction w(db, FbTransaction::ReadWrite);
    FbQuery q(w);
    // The statement is prepared once and re-bound for each row, in the order of the three
    // placeholders.
    q.prepare(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_TIN, MO_OUT_STAT, MO_DATA) VALUES (?, ?, ?)"));
    for (int i = 0; i < rows; ++i) {
        // The TIN cycles through scattered values below 100003. For example, i = 3 gives 23757, so
        // the row holds "TIN-23757".
        q.bind(0, QStringLiteral("TIN-%1").arg(i * 7919 % 100003));
        // The status cycles 0, 1, 2, 3, 0, …
        q.bind(1, i % 4);
        // The blob length is 100 + (i * 13) % 5000, since `*` and `%` bind left to right. For the
        // 300 rows used here it runs from 100 to 3987 bytes. For example, i = 3 gives 139 bytes of
        // 'd'.
        q.bind(2, QByteArray(100 + i * 13 % 5000, char('a' + i % 26)));
        q.execute();
    }
    w.commit();
}

// Sums a table into four numbers, so two states of ZQC_IO_OUT can be compared with one `QCOMPARE`.
// Lost, added or changed rows, ids, blob lengths or text shift at least one of them.
struct Fingerprint {
    int rows = 0;
    // The sums are held as `double` so that large totals from the engine are not narrowed to
    // `int`.
    double ids = 0, bytes = 0, hash = 0;
    // The defaulted comparison compares all four members, so equality means row count, id sum,
    // blob bytes and hash sum all match.
    bool operator==(const Fingerprint&) const = default;
};

// Reads the fingerprint in a fresh transaction on an open connection and commits it before
// returning. Callers that closed the database reopen it first, with `reopen`.
Fingerprint fingerprint(FbDatabase& db) {
    FbTransaction r(db);
    FbQuery q(r);
    q.exec(QStringLiteral("SELECT COUNT(*) AS N, SUM(MO_ID) AS S, SUM(OCTET_LENGTH(MO_DATA)) AS L, "
                          "SUM(CAST(MOD(HASH(MO_TIN || MO_OUT_STAT), 1000003) AS INTEGER)) AS H FROM ZQC_IO_OUT"));
    Fingerprint f;
    f.rows = q.asInt("N");
    f.ids = q.value("S").toDouble();
    f.bytes = q.value("L").toDouble();
    f.hash = q.value("H").toDouble();
    r.commit();
    return f;
}

// A second process attached to a database until destroyed.
class OtherProcess {
public:
    // Starts this same test executable with `--attach`, which `main` routes to `attachMain`. The
    // child's standard error goes straight to this process's, while its standard output stays
    // readable for `attached`.
    OtherProcess(const QString& programFolder, const QString& connection) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--attach"), programFolder, connection});
    }
    // Waits up to 10 s for the child to start. Then it waits up to 30 s, in half-second reads, for
    // the word "attached". It stops early if the child exits. Output is accumulated in `m_out`, so
    // a word split across two reads is still found.
    bool attached() {
        if (!m_p.waitForStarted(10000)) return false;
        QElapsedTimer t;
        t.start();
        while (!m_out.contains("attached") && t.elapsed() < 30000 && m_p.state() == QProcess::Running) {
            m_p.waitForReadyRead(500);
            m_out += m_p.readAllStandardOutput();
        }
        return m_out.contains("attached");
    }
    // Closing the child's standard input ends its `getline`, after which it detaches and exits. If
    // it has not finished within 15 s it is killed and given 5 s more. An attachment the engine
    // still counts may linger for a moment, which is why callers retry their counts.
    ~OtherProcess() {
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(15000)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

private:
    QProcess m_p;
    // Everything the child has printed so far, kept across calls to `attached`.
    QByteArray m_out;
};

// Server-side files and folders the test made (they may belong to the firebird user).
struct PathGuard {
    // Paths to delete when the guard leaves scope. Files go first, then folders are removed with
    // everything in them. A path that was never created is simply not removed.
    QStringList files, folders;
    ~PathGuard() {
        for (const QString& f : files)
            QFile::remove(f);
        for (const QString& d : folders)
            QDir(d).removeRecursively();
    }
};

// Hands a file to the server's user and group so the server process can open and replace it.
// `QProcess::execute` runs `chown` synchronously, and its exit code is not checked.
void chownToServer(const QString& path) {
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("firebird:firebird"), path});
}

// Uses `lstat`, so for a symbolic link this is the link's own inode, not its target's. It returns
// 0 if the path cannot be examined. Equal inodes before and after a restore show that the name
// still refers to the very same file.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The restore copies beside one database (the server's folder is shared by
// every test process, so only this database's own copies are counted).
QStringList copiesOf(const QString& database) {
    const QFileInfo db(database);
    // Matches `<database file name>.restore-*` in the database's folder. `QDir::System` is added
    // to `AllEntries` so that entries that are not plain files or folders are listed too.
    return QDir(db.path()).entryList({db.fileName() + QStringLiteral(".restore-*")}, QDir::AllEntries | QDir::System);
}

// The working folder for one scope.
struct CurrentFolder {
    // Initialised before the constructor body changes folders, so it holds the folder in use
    // before this scope. The destructor returns to that folder even when a test fails early.
    QString saved = QDir::currentPath();
    explicit CurrentFolder(const QString& folder) { QDir::setCurrent(folder); }
    ~CurrentFolder() { QDir::setCurrent(saved); }
};

// Looks up the table's relation id in the system table, binding the name as a parameter. The read
// transaction is not committed before it goes out of scope.
int relationIdOf(FbDatabase& db, const QString& table) {
    FbTransaction r(db);
    FbQuery q(r);
    q.exec(QStringLiteral("SELECT RDB$RELATION_ID AS ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"), {table});
    return q.asInt("ID");
}

} // namespace

class TestMaintenance : public QObject {
    Q_OBJECT
public:
    // Public so that `main` can create `local/` in it and prepare the embedded root before `qExec`
    // runs any test. `OtherProcess` children get the same path.
    QTemporaryDir m_folder; // the "program folder" with local/ (the shared embedded root)

private:
    // One fresh maintenance object per run. Its output is captured rather than shown: pane lines
    // go into `pane`, log texts into `logged`, and dialogs into the scripted prompt. Every step is
    // stamped with the fixed time 02/01/2024 03:04:05, so protocols and default backup names can
    // be compared as exact text.
    struct Harness {
        ScriptedPrompt prompt;
        QStringList pane;
        QStringList logged;
        std::unique_ptr<DatabaseMaintenance> ops;
        // The test sets this after construction. The restoredCopy sink reads it at call time, so a
        // hook set later still takes effect.
        std::function<void(const QString&)> onCopy; // sees the restored copy before it is checked
        Harness() {
            DatabaseMaintenance::Settings s;
            s.adminUser = QStringLiteral("SYSDBA");
            s.adminPassword = FbTestEnv::sysdbaPassword();
            // This phone number appears at the end of every error dialog, where the tests check
            // for it.
            s.supportPhones = QStringLiteral("(044) 000-00-00");
            DatabaseMaintenance::Sinks k;
            k.appendLine = [this](const QString& l) { pane << l; };
            k.restoredCopy = [this](const QString& file) {
                if (onCopy) onCopy(file);
            };
            // The severity is dropped. Only the texts are kept, which lets a test require that a
            // run logs its whole protocol as one entry.
            k.addLog = [this](LogSeverity, const QString& t) { logged << t; };
            k.prompt = &prompt;
            // The clock always returns the same moment. That is why the default backup name comes
            // out as ZQACCOUNT-20240102-03-04.FBK and every start and stop line reads 02/01/2024
            // 03:04:05.
            ops = std::make_unique<DatabaseMaintenance>(s, k, [] {
                return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
            });
        }
        // The pane joined by newlines: the form in which a run logs it and in which failures are
        // printed.
        QString protocol() const { return pane.join(QLatin1Char('\n')); }
    };

    // Closing and reopening makes the connection open whatever file now stands at the database's
    // name, such as a restored replacement, rather than the one attached before.
    static FbDatabase& reopen(FbTestEnv& env) {
        env.db().close();
        env.db().open();
        return env.db();
    }

private slots:
    void backupRestoreKeepsEveryRow_data() { FbTestEnv::addKindRows(); }
    // Runs a full backup and restore, then a restore alone from the same backup, on a filled
    // database. The rows, the file's owner, group and mode, and the absence of leftover copies are
    // checked after each run.
    void backupRestoreKeepsEveryRow() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), kRows);
        const Fingerprint before = fingerprint(env.db());
        QCOMPARE(before.rows, kRows);
        // Closed first so that the test's own connection does not hold the database while it is
        // backed up and replaced.
        env.db().close();
        PathGuard guard;
        // The backup is named after the database with its last extension replaced by `.fbk`. For
        // example, /x/a.b.fdb gives /x/a.b.fbk, because `completeBaseName` keeps all but the last
        // suffix.
        const QString fbk = QFileInfo(env.filePath()).path() + QLatin1Char('/') +
                            QFileInfo(env.filePath()).completeBaseName() + QStringLiteral(".fbk");
        guard.files << fbk;
        // Captured before the run, so owner, group and permissions can be compared with the file
        // that takes the name afterwards.
        const QFileInfo original(env.filePath());

        Harness h;
        QVERIFY2(h.ops->DBBackUpRestore(env.connectionString()), qPrintable(h.protocol()));
        // A run that succeeds shows no dialog at all.
        QCOMPARE(h.prompt.shown().size(), 0);
        const QStringList expectedHead{QStringLiteral("BackUp/Restore"),
                                       QStringLiteral("База даних: ") + env.connectionString(),
                                       QStringLiteral("BackUp файл: ") + fbk, QStringLiteral("Старт 02/01/2024 03:04:05"),
                                       QStringLiteral("Шаг 1: Перевірка"), QStringLiteral("Старт 02/01/2024 03:04:05"),
                                       QStringLiteral("Стоп 02/01/2024 03:04:05"), QStringLiteral("Шаг 2: BackUp")};
        // The head shows the order of the run: title, database, backup file, start, then the
        // validation step with its own start and stop, then the backup step. The restore step
        // comes later, after the backup's output.
        QCOMPARE(h.pane.mid(0, expectedHead.size()), expectedHead);
        QVERIFY(h.pane.contains(QStringLiteral("Шаг 3: Restore")));
        QVERIFY2(h.protocol().contains(QStringLiteral("closing file, committing, and finishing")), qPrintable(h.protocol()));
        // every run ends with its outcome after the stop
        QCOMPARE(h.pane.mid(h.pane.size() - 2),
                 (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                              QStringLiteral("BackUp-Restore БД проведено успішно")}));
        // The whole protocol is logged once, as a single entry.
        QCOMPARE(h.logged, QStringList{h.protocol()});
        QVERIFY(QFileInfo(fbk).size() > 0); // the backup stays

        // The restored file took the place of the old one with its owner and mode.
        const QFileInfo restored(env.filePath());
        QCOMPARE(restored.ownerId(), original.ownerId());
        QCOMPARE(restored.groupId(), original.groupId());
        QCOMPARE(restored.permissions(), original.permissions());
        // The restore works through a copy beside the database. After success no such copy may
        // remain.
        QCOMPARE(copiesOf(env.filePath()), QStringList());
        // The same fingerprint as before the backup shows that no row was lost or altered on the
        // way.
        QCOMPARE(fingerprint(reopen(env)), before);

        // Restore alone from that backup, over the database.
        env.db().close();
        Harness r;
        // Restores from the backup kept by the first run, over the database it was made from.
        QVERIFY2(r.ops->DBRestore(env.connectionString(), fbk), qPrintable(r.protocol()));
        // A restore alone has a three-line head of its own, without the validation and backup
        // steps.
        QCOMPARE(r.pane.mid(0, 3), (QStringList{QStringLiteral("Restore"),
                                               QStringLiteral("База даних: ") + env.connectionString(),
                                               QStringLiteral("BackUp файл: ") + fbk}));
        QCOMPARE(r.pane.mid(r.pane.size() - 2),
                 (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                              QStringLiteral("Restore БД проведено успішно")}));
        QCOMPARE(fingerprint(reopen(env)), before);
    }

    void backupAloneNamesItsFile_data() { FbTestEnv::addKindRows(); }
    // With an empty backup path, `DBBackUp` picks the name itself. That name goes in the
    // database's folder and is built from the fixed clock: ZQACCOUNT-20240102-03-04.FBK.
    void backupAloneNamesItsFile() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        env.db().close();
        PathGuard guard;
        const QString expected = QFileInfo(env.filePath()).path() + QStringLiteral("/ZQACCOUNT-20240102-03-04.FBK");
        guard.files << expected;
        Harness h;
        QVERIFY2(h.ops->DBBackUp(env.connectionString(), QString()), qPrintable(h.protocol()));
        QCOMPARE(h.pane.mid(0, 4), (QStringList{QStringLiteral("BackUp"),
                                               QStringLiteral("База даних: ") + env.connectionString(),
                                               QStringLiteral("BackUp файл: ") + expected,
                                               QStringLiteral("Старт 02/01/2024 03:04:05")}));
        QVERIFY(QFileInfo(expected).size() > 0);
        QCOMPARE(h.pane.mid(h.pane.size() - 2), (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                                                             QStringLiteral("BackUp БД проведено успішно")}));
    }

    // An in-process backup holds every organisation's portal password: with
    // umask 022 it is made 0640 with the group of the database's folder, in
    // a folder that group may write (setgid, as the installed database
    // folder). A link or a file planted at the default name is never written
    // through or overwritten; a link at a chosen name is replaced, its
    // target untouched. The table lists what stands at the name before.
    void backupFileIsPrivate_data() {
        // What stands at the target name before the run: nothing, a symbolic link to the victim
        // file, or an ordinary file with other content.
        QTest::addColumn<QString>("planted"); // "", "link", "file"
        QTest::addColumn<bool>("chosenName"); // DBBackUpTo instead of the default name
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("default name") << "" << false << true;
        QTest::newRow("default name, a link planted") << "link" << false << false;
        QTest::newRow("default name, a file there") << "file" << false << false;
        QTest::newRow("chosen name") << "" << true << true;
        // With a chosen name, a planted link or an existing file is replaced and the run succeeds.
        // With the default name the same things make the run fail.
        QTest::newRow("chosen name, a link planted") << "link" << true << true;
        QTest::newRow("chosen name, an old backup there") << "file" << true << true;
    }
    void backupFileIsPrivate() {
        QFETCH(QString, planted);
        QFETCH(bool, chosenName);
        QFETCH(bool, succeeds);
        // The folder's group must differ from the file owner's own group for the group check to
        // mean anything. This test uses `nogroup`, and changing the folder's group needs root.
        const group* shared = ::getgrnam("nogroup");
        if (::geteuid() != 0 || !shared) QSKIP("needs root and the group nogroup");
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close();
        const QString folder = QFileInfo(env.filePath()).path();
        const QByteArray nativeFolder = QFile::encodeName(folder);
        QCOMPARE(::chown(nativeFolder.constData(), uid_t(-1), shared->gr_gid), 0);
        // 02770 gives the folder the setgid bit, so new files inherit the folder's group. The
        // group may also write the folder, which is what makes a planted link possible.
        QCOMPARE(::chmod(nativeFolder.constData(), 02770), 0);
        // The umask is fixed at 022, and the scope guard restores the process's old mask whatever
        // way the test leaves. A backup mode of 0640 under this mask therefore comes from the
        // program, not from the mask.
        const mode_t oldMask = ::umask(022);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });

        const QString target = chosenName ? folder + QStringLiteral("/chosen.fbk")
                                          : folder + QStringLiteral("/ZQACCOUNT-20240102-03-04.FBK");
        // A file of someone else's, which a planted link points at.
        QTemporaryDir victimDir;
        // The victim lives in a separate temporary folder and is made 0600 before the run. Any
        // write through a link would show up in its content.
        const QString victim = victimDir.filePath(QStringLiteral("victim"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the victim's data");
        }
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        // The link is made at the very name the backup will use, pointing at the victim.
        if (planted == QLatin1String("link")) QVERIFY(QFile::link(victim, target));
        if (planted == QLatin1String("file")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("an older backup");
        }

        Harness h;
        // `DBBackUpTo` takes the chosen path. `DBBackUp` with an empty path uses the default name.
        const bool done = chosenName ? h.ops->DBBackUpTo(env.connectionString(), target)
                                     : h.ops->DBBackUp(env.connectionString(), QString());
        QCOMPARE(done, succeeds);
        // The victim is never touched.
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("the victim's data"));
        }
        struct stat st {};
        // `lstat` examines the name itself, so a link that is still in place is seen as a link and
        // not followed.
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &st), 0);
        if (succeeds) {
            // Success must leave an ordinary file at the name. A link there would mean the backup
            // went through or beside it.
            QVERIFY2(S_ISREG(st.st_mode), "the backup took the name's place");
            QCOMPARE(int(st.st_mode & 07777), 0640);
            QCOMPARE(st.st_gid, shared->gr_gid);
            // More than 1000 bytes, so the file is a real backup and not an empty placeholder. The
            // restore that follows proves it can be read back.
            QVERIFY(st.st_size > 1000);
            QVERIFY2(h.ops->DBRestore(env.connectionString(), target), qPrintable(h.protocol()));
        } else {
            // The refusal names the existing target in the protocol. Whatever was planted stays as
            // it was: the link remains a link, and the older file keeps its text.
            QVERIFY(h.protocol().contains(QStringLiteral("вже існує")));
            QCOMPARE(S_ISLNK(st.st_mode), planted == QLatin1String("link"));
            if (planted == QLatin1String("file")) {
                QFile f(target);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), QByteArray("an older backup"));
            }
        }
        // Nothing is left beside it: no private folder, no placeholder.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(name == QFileInfo(env.filePath()).fileName() || name == QFileInfo(target).fileName(),
                     qPrintable(name));
    }

    // The backup of backup-restore (database name with .fbk) is private too.
    void backupRestoreFileIsPrivate() {
        // Embedded only, so the test process itself writes the backup and its mode can be compared
        // against the umask set here.
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        env.db().close();
        const mode_t oldMask = ::umask(022);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        Harness h;
        QVERIFY2(h.ops->DBBackUpRestore(env.connectionString()), qPrintable(h.protocol()));
        struct stat st {};
        // `lastBackupFile` gives the path the run chose, here the database's name with `.fbk`.
        QCOMPARE(::lstat(QFile::encodeName(h.ops->lastBackupFile()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
    }

    void validationOfCleanAndDamagedDatabases_data() { FbTestEnv::addKindRows(); }
    // Validates a clean database, then a copy whose first data page of ZQC_IO_OUT has a broken
    // record entry. It checks the exact protocol for the clean one, and for the damaged one the
    // error text, the table summary and the single error dialog.
    void validationOfCleanAndDamagedDatabases() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), kRows);
        int relation = 0;
        {
            FbTransaction r(env.db());
            FbQuery q(r);
            // The table's relation id is needed to recognise its data pages in the raw file below.
            q.exec(QStringLiteral("SELECT RDB$RELATION_ID AS ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ZQC_IO_OUT'"));
            relation = q.asInt("ID");
        }
        env.db().close();

        Harness clean;
        QVERIFY2(clean.ops->DBValidate(env.connectionString()), qPrintable(clean.protocol()));
        // A clean validation prints exactly five lines: title, database, start, stop and outcome.
        QCOMPARE(clean.pane, (QStringList{QStringLiteral("Перевірка та виправлення"),
                                          QStringLiteral("База даних: ") + env.connectionString(),
                                          QStringLiteral("Старт 02/01/2024 03:04:05"),
                                          QStringLiteral("Стоп 02/01/2024 03:04:05"),
                                          QStringLiteral("Перевірка та виправлення БД проведено")}));
        QCOMPARE(clean.prompt.shown().size(), 0);

        // A copy with a broken record index on its first data page of the table.
        PathGuard guard;
        // A random eight-character part keeps copies from parallel runs from colliding in a shared
        // folder.
        const QString copy = QFileInfo(env.filePath()).path() + QStringLiteral("/damaged-") +
                             QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".fdb");
        guard.files << copy;
        QVERIFY(QFile::copy(env.filePath(), copy));
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // The page size is fixed here. If the database used another size, no page would match,
            // and `QVERIFY(damaged)` would fail rather than damage the wrong bytes.
            const int pageSize = 8192;
            bool damaged = false;
            // Scans whole pages only, and stops after the first page it damages.
            for (qsizetype p = 0; p + pageSize <= bytes.size() && !damaged; p += pageSize) {
                // Reads two bytes of the current page as a little-endian 16-bit value. For
                // example, bytes 0x80 0x00 give 128.
                auto u16 = [&](qsizetype at) { return quint8(bytes[p + at]) | (quint8(bytes[p + at + 1]) << 8); };
                if (bytes[p] != 5 || u16(20) != relation || u16(22) == 0) continue; // data page of the table
                // Written as 0xF0 then 0xFF, these bytes read back as 0xFFF0, which is 65520. That
                // is far past the end of an 8192-byte page.
                bytes[p + 24] = char(0xF0); // first record: offset far outside the page
                bytes[p + 25] = char(0xFF);
                damaged = true;
            }
            QVERIFY(damaged);
            // The buffer keeps its length, so writing it back from offset 0 replaces the file's
            // content byte for byte.
            QVERIFY(f.seek(0));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        // A server-side copy is created by the test process, so it must be handed to the server's
        // user before the server will open it.
        if (kind == FbTestEnv::Server) chownToServer(copy);
        const QString copyName = kind == FbTestEnv::Server ? QStringLiteral("localhost:") + copy : copy;

        Harness bad;
        QVERIFY2(!bad.ops->DBValidate(copyName), qPrintable(bad.protocol()));
        // The error is the fourth pane line, after title, database and start. It is one line that
        // may hold several text lines, since the table summary follows it after a newline.
        const QString error = bad.pane.value(3);
        QVERIFY2(error.startsWith(QStringLiteral("ERROR: ")) && error.contains(QStringLiteral("validation errors")),
                 qPrintable(bad.protocol()));
        // The summary counts errors by kind; the table they are in is named.
        QVERIFY2(error.contains(QStringLiteral("\nТаблиця ZQC_IO_OUT: помилок 1 (")),
                 qPrintable(bad.protocol()));
        // After the error come only the stop and the failure outcome, so the whole damage report
        // is that single line.
        QCOMPARE(bad.pane.mid(4),
                 (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                              QStringLiteral("Перевірка та виправлення БД не проведено: помилка")}));
        // Exactly one dialog appears. It is marked as an error, names the database and ends with
        // the support phone from the harness settings.
        QCOMPARE(bad.prompt.shown().size(), 1);
        QVERIFY(bad.prompt.shown()[0].html.startsWith(QStringLiteral("<font size=\"2\">В процесі перевірки бази даних ") +
                                                      copyName + QStringLiteral(" виникли помилки!<br>ERROR: ")));
        QVERIFY(bad.prompt.shown()[0].html.endsWith(
            QStringLiteral("<br>Рекомендуємо звернутися до служби підтримки ZQOffice, тел. (044) 000-00-00")));
        QCOMPARE(bad.prompt.shown()[0].kind, MessageKind::Error);
    }

    // The folder is made by the test process and ends up as owner rwx, others r-x and no group
    // access. The database inside belongs to the server's user, so the server can read and
    // validate the database but cannot create the backup beside it.
    void failingBackupStopsBeforeRestore() {
        // The database's folder is readable by the server but not writable:
        // the validation step runs, the backup beside the database cannot be written.
        PathGuard guard;
        const QString folder = FbTestEnv::uniqueServerPath(QStringLiteral(".d"));
        guard.folders << folder;
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/db.fdb");
        {
            // The environment lives only in this scope, just long enough to fill a database and
            // copy its file into the new folder.
            FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
            fill(env.db(), 20);
            env.db().close();
            QVERIFY(QFile::copy(env.filePath(), file));
        }
        chownToServer(file);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther);
        const QString name = QStringLiteral("localhost:") + file;

        Harness h;
        QVERIFY(!h.ops->DBBackUpRestore(name));
        QVERIFY(h.pane.contains(QStringLiteral("Шаг 2: BackUp")));
        QVERIFY2(!h.pane.contains(QStringLiteral("Шаг 3: Restore")), qPrintable(h.protocol()));
        // The last three lines are the engine's error, the stop, and an outcome saying the
        // database was left unchanged.
        QVERIFY(h.pane.value(h.pane.size() - 3).startsWith(QStringLiteral("ERROR: ")));
        QVERIFY(h.pane.value(h.pane.size() - 2).startsWith(QStringLiteral("Стоп ")));
        QCOMPARE(h.pane.last(),
                 QStringLiteral("BackUp-Restore БД не проведено: помилка BackUp, база даних не змінена"));
        QCOMPARE(h.prompt.shown().size(), 1);
        // The dialog names the database and the backup path it could not write: the folder plus
        // db.fbk.
        QVERIFY2(h.prompt.shown()[0].html.startsWith(QStringLiteral("<font size=\"2\">В процесі BackUp бази даних ") + name +
                                                     QStringLiteral(" в файл ") + folder +
                                                     QStringLiteral("/db.fbk виникли помилки!<br>ERROR: ")),
                 qPrintable(h.prompt.shown()[0].html));

        // The database is still there and usable.
        FbDatabase db;
        db.setDatabaseName(name);
        db.setParams(FbTestEnv::sysdbaParams());
        db.open();
        QCOMPARE(fingerprint(db).rows, 20);
        db.close();
    }

    void corruptBackupLeavesTheDatabase_data() { FbTestEnv::addKindRows(); }
    // Restores from a backup cut to half its length, so the engine starts reading and fails
    // part-way. It checks the protocol, the one dialog, that the database keeps every row, and
    // that no copy remains.
    void corruptBackupLeavesTheDatabase() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), 50);
        const Fingerprint before = fingerprint(env.db());
        env.db().close();
        PathGuard guard;
        // A real backup cut in half: the restore starts and fails on the way.
        const QString good = QFileInfo(env.filePath()).path() + QStringLiteral("/good.fbk");
        const QString cut = QFileInfo(env.filePath()).path() + QStringLiteral("/cut-") +
                            QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".fbk");
        guard.files << good << cut;
        {
            Harness b;
            // A fresh harness makes the good backup. Its protocol is not checked here.
            QVERIFY(b.ops->DBBackUpTo(env.connectionString(), good));
        }
        {
            QFile in(good), out(cut);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            const QByteArray all = in.readAll();
            // Keeps the first half. For example, a 200000-byte backup gives a 100000-byte file.
            out.write(all.left(all.size() / 2));
        }
        // A server restore reads the cut file as the server's user, hence the change of owner.
        if (kind == FbTestEnv::Server) chownToServer(cut);

        Harness h;
        QVERIFY(!h.ops->DBRestore(env.connectionString(), cut));
        const qsizetype n = h.pane.size();
        // `n >= 3` is checked before indexing, so a short pane fails this check instead of reading
        // out of range.
        QVERIFY2(n >= 3 && h.pane[n - 3].startsWith(QStringLiteral("ERROR: ")), qPrintable(h.protocol()));
        QCOMPARE(h.pane.mid(n - 2), (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                                                 QStringLiteral("Restore БД не проведено: помилка")}));
        QCOMPARE(h.prompt.shown().size(), 1);
        QVERIFY(h.prompt.shown()[0].html.startsWith(QStringLiteral("<font size=\"2\">В процесі Restore бази даних ") +
                                                    env.connectionString() + QStringLiteral(" з файлу ") + cut +
                                                    QStringLiteral(" виникли помилки!<br>ERROR: ")));
        // The fingerprint taken before the backup still matches, so the failed restore left the
        // original rows in place.
        QCOMPARE(fingerprint(reopen(env)), before);
        QCOMPARE(copiesOf(env.filePath()), QStringList());
    }

    // A restore that fails never costs the database, whatever form its
    // name takes: an existing file stays the very same file with the same
    // rows, a name that had no file still has none, and no copy is left.
    // A good backup restores over and into each form.
    void restoreOverEveryFormOfName_data() {
        // 6 forms times 3 backup kinds give 18 rows. Only the embedded forms can be relative, and
        // only "exists" forms restore over a file already there.
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("backup"); // good, random, cut
        const struct {
            FbTestEnv::Kind kind;
            const char* name;
            bool relative, exists;
        } forms[] = {{FbTestEnv::Embedded, "embedded relative", true, true},
                     {FbTestEnv::Embedded, "embedded absolute", false, true},
                     {FbTestEnv::Embedded, "embedded relative new", true, false},
                     {FbTestEnv::Embedded, "embedded absolute new", false, false},
                     {FbTestEnv::Server, "server", false, true},
                     {FbTestEnv::Server, "server new", false, false}};
        for (const auto& f : forms)
            for (const char* backup : {"good", "random", "cut"})
                QTest::addRow("%s, %s backup", f.name, backup)
                    << f.kind << f.relative << f.exists << QString::fromLatin1(backup);
    }
    void restoreOverEveryFormOfName() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(bool, relative);
        QFETCH(bool, exists);
        QFETCH(QString, backup);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), 30);
        // The fingerprint of the 30 rows that go into the backup.
        const Fingerprint inBackup = fingerprint(env.db());
        const QString folder = QFileInfo(env.filePath()).path();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        PathGuard guard;
        const QString good = folder + QStringLiteral("/good-") + tag + QStringLiteral(".fbk");
        const QString bad = folder + QStringLiteral("/bad-") + tag + QStringLiteral(".fbk");
        guard.files << good << bad;
        env.db().close();
        {
            Harness b;
            QVERIFY2(b.ops->DBBackUpTo(env.connectionString(), good), qPrintable(b.protocol()));
        }
        // Ten more rows after the backup make the current database differ from the backup. A good
        // restore then shows the backup's 30 rows, and a failed one keeps all 40.
        fill(reopen(env), 10);
        const Fingerprint current = fingerprint(env.db());
        env.db().close();
        if (backup != QLatin1String("good")) {
            QFile in(good), out(bad);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            const QByteArray all = in.readAll();
            QByteArray bytes = all.left(all.size() / 2);
            if (backup == QLatin1String("random")) {
                // Resizing before the loop means every byte of the 64 KiB is random, whether the
                // half was shorter or longer.
                bytes.resize(64 * 1024);
                for (char& c : bytes)
                    c = char(QRandomGenerator::global()->bounded(256));
            }
            out.write(bytes);
            out.close();
            if (kind == FbTestEnv::Server) chownToServer(bad);
        }
        // For a new name a file is chosen that does not exist yet, in the same folder. The guard
        // deletes it if a restore creates it.
        const QString file = exists ? env.filePath() : folder + QStringLiteral("/new-") + tag + QStringLiteral(".fdb");
        if (!exists) guard.files << file;
        // A relative name is taken from the working folder (the folder above the database's).
        const CurrentFolder cwd(QFileInfo(folder).path());
        const QString path = relative ? QFileInfo(folder).fileName() + QLatin1Char('/') + QFileInfo(file).fileName() : file;
        const QString name = kind == FbTestEnv::Server ? QStringLiteral("localhost:") + path : path;
        // Taken before the run. For a new name `lstat` fails and this is 0, but it is only
        // compared when the file existed.
        const ino_t inode = inodeOf(file);

        Harness h;
        // The good backup for the good rows; the cut or random file otherwise.
        const bool ok = h.ops->DBRestore(name, backup == QLatin1String("good") ? good : bad);
        // The server may still be tidying up a failed restore for a moment
        // after it has reported the failure.
        QTRY_COMPARE_WITH_TIMEOUT(copiesOf(file), QStringList(), 15000);
        // The connection uses the file's absolute path, so it checks the result independently of
        // the name form the restore was given.
        FbDatabase db;
        db.setDatabaseName(kind == FbTestEnv::Server ? QStringLiteral("localhost:") + file : file);
        db.setParams(FbTestEnv::sysdbaParams());
        if (backup == QLatin1String("good")) {
            QVERIFY2(ok, qPrintable(h.protocol()));
            db.open();
            QCOMPARE(fingerprint(db), inBackup);
            db.close();
            // A good restore ends here. The database, whether new or replaced, holds exactly the
            // backup's rows.
            return;
        }
        QVERIFY2(!ok, qPrintable(h.protocol()));
        // The engine's error, the stop, then the run's outcome.
        QVERIFY2(h.pane.size() >= 3 && h.pane.at(h.pane.size() - 3).startsWith(QStringLiteral("ERROR: ")) &&
                     h.pane.at(h.pane.size() - 2).startsWith(QStringLiteral("Стоп ")),
                 qPrintable(h.protocol()));
        QCOMPARE(h.pane.last(), QStringLiteral("Restore БД не проведено: помилка"));
        if (!exists) {
            // A failed restore to a new name must not create a file there.
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
            return;
        }
        QCOMPARE(inodeOf(file), inode); // the very same file
        db.open();
        // The same inode and the 40-row fingerprint: the original file itself survived, not a copy
        // of it.
        QCOMPARE(fingerprint(db), current);
        db.close();
    }

    // The swap of the restored copy never acts through a link somebody with
    // write access to the database's folder put in place: not in place of the
    // copy while the restore runs, nor as the database's name.
    void restoreSwapNeverFollowsALink_data() {
        // There are four rows: server and embedded, each with a link either in place of the
        // restored copy or as the database's own name.
        QTest::addColumn<FbTestEnv::Kind>("kind");
        QTest::addColumn<bool>("linkAsCopy"); // else the database's name is the link
        for (const auto& [kind, kindName] : {std::pair{FbTestEnv::Server, "server"}, {FbTestEnv::Embedded, "embedded"}}) {
            QTest::addRow("%s, link in place of the copy", kindName) << kind << true;
            QTest::addRow("%s, database name is a link", kindName) << kind << false;
        }
    }
    void restoreSwapNeverFollowsALink() {
        QFETCH(FbTestEnv::Kind, kind);
        QFETCH(bool, linkAsCopy);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), 20);
        const Fingerprint before = fingerprint(env.db());
        env.db().close();
        const QString folder = QFileInfo(env.filePath()).path();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        PathGuard guard;
        // A unique tag keeps these names apart between runs in a shared folder.
        const QString fbk = folder + QStringLiteral("/link-") + tag + QStringLiteral(".fbk");
        // Somebody else's file: a database too, so that it would pass every check.
        const QString victim = folder + QStringLiteral("/victim-") + tag + QStringLiteral(".fdb");
        guard.files << fbk << victim;
        {
            Harness b;
            QVERIFY(b.ops->DBBackUpTo(env.connectionString(), fbk));
        }
        QVERIFY(QFile::copy(env.filePath(), victim));
        // The victim is made 0600 and the database 0664. A mode or owner copied onto the wrong
        // file would then show.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        QCOMPARE(::chmod(QFile::encodeName(env.filePath()).constData(), 0664), 0);
        if (kind == FbTestEnv::Server) chownToServer(victim);
        struct stat victimBefore {};
        // `stat` follows links, so this records the victim file itself: mode, owner, group and
        // inode.
        QCOMPARE(::stat(QFile::encodeName(victim).constData(), &victimBefore), 0);

        QString target = env.filePath();
        Harness h;
        if (linkAsCopy) {
            // The copy is complete: replaced by a link before the program looks at it.
            h.onCopy = [&](const QString& copy) {
                const QByteArray path = QFile::encodeName(copy);
                const QByteArray planted = path + ".planted";
                if (::symlink(QFile::encodeName(victim).constData(), planted.constData()) == 0)
                    ::rename(planted.constData(), path.constData());
            };
        } else {
            // Here the database's name itself is a link to the victim. The restore must refuse it
            // without touching the target.
            target = folder + QStringLiteral("/linked-") + tag + QStringLiteral(".fdb");
            guard.files << target;
            QVERIFY(QFile::link(victim, target));
        }
        const QString name = kind == FbTestEnv::Server ? QStringLiteral("localhost:") + target : target;
        // `inodeOf` uses `lstat`, so in the link case this is the link's inode, and it must stay
        // the same link.
        const ino_t inode = inodeOf(target);

        QVERIFY(!h.ops->DBRestore(name, fbk));
        // The refusal reason depends on the case: a swapped copy, or a database name that is a
        // link.
        QVERIFY2(h.protocol().contains(linkAsCopy ? QStringLiteral("підмінено") : QStringLiteral("є посиланням")),
                 qPrintable(h.pane.last()));
        QCOMPARE(copiesOf(target), QStringList());
        struct stat victimAfter {};
        QCOMPARE(::stat(QFile::encodeName(victim).constData(), &victimAfter), 0);
        QCOMPARE(victimAfter.st_mode, victimBefore.st_mode);
        QCOMPARE(victimAfter.st_uid, victimBefore.st_uid);
        QCOMPARE(victimAfter.st_gid, victimBefore.st_gid);
        QCOMPARE(victimAfter.st_ino, victimBefore.st_ino);
        QCOMPARE(inodeOf(target), inode);
        // The link planted as the database's name is left as a link. In the other case the
        // database's name is still an ordinary file.
        QCOMPARE(QFileInfo(target).isSymLink(), !linkAsCopy);
        QCOMPARE(fingerprint(reopen(env)), before);
        struct stat database {};
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &database), 0);
        // The mode set before the run is kept, so the database was not recreated or had its
        // permissions copied from elsewhere.
        QCOMPARE(database.st_mode & 07777, mode_t(0664));
    }

    // Orphan back-versions, as a process killed between the two writes of an
    // update leaves them: the engine reports them as a warning that neither
    // mend nor a sweep clears. Validation and mend succeed and say so; the
    // warning stands in the protocol, no error dialog.
    void validationWarningsAreNotFailures_data() { FbTestEnv::addKindRows(); }
    void validationWarningsAreNotFailures() {
        QFETCH(FbTestEnv::Kind, kind);
        // Made by the in-process engine, whose garbage collection is
        // cooperative: the old versions stay until a reader comes along.
        FbTestEnv made(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        fill(made.db(), 50);
        const int relation = relationIdOf(made.db(), QStringLiteral("ZQC_IO_OUT"));
        {
            FbTransaction w(made.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            // Updating every row leaves an old version behind for each of the 50 rows.
            // `orphanBackVersions` then turns them into orphans in the copy.
            q.exec(QStringLiteral("UPDATE ZQC_IO_OUT SET MO_PR_1 = 7"));
            w.commit();
        }
        made.db().close();
        PathGuard guard;
        // Server rows put the copy in the server's folder, so the server can reach it. Embedded
        // rows put it beside the made database.
        const QString copy = (kind == FbTestEnv::Server ? FbTestEnv::serverFolder() : QFileInfo(made.filePath()).path()) +
                             QStringLiteral("/warned-") + QUuid::createUuid().toString(QUuid::Id128).left(8) +
                             QStringLiteral(".fdb");
        guard.files << copy;
        QVERIFY(QFile::copy(made.filePath(), copy));
        // All 50 updated rows must get an orphaned back-version. If fewer are found, the file
        // layout is not what the damage helper expects, and the test fails here.
        QCOMPARE(PageDamage::orphanBackVersions(copy, relation), 50);
        if (kind == FbTestEnv::Server) chownToServer(copy);
        const QString name = kind == FbTestEnv::Server ? QStringLiteral("localhost:") + copy : copy;

        // The same copy is validated first and then mended, each with a new harness. Both must
        // succeed with the same protocol, since mending does not clear the warning.
        for (const bool mend : {false, true}) {
            Harness h;
            QVERIFY2(mend ? h.ops->DBMend(name) : h.ops->DBValidate(name), qPrintable(h.protocol()));
            QCOMPARE(h.prompt.shown().size(), 0);
            QCOMPARE(h.pane.mid(0, 3), (QStringList{QStringLiteral("Перевірка та виправлення"),
                                                   QStringLiteral("База даних: ") + name,
                                                   QStringLiteral("Старт 02/01/2024 03:04:05")}));
            // The fourth line, in the place where an error would stand, carries the warning
            // instead. It is marked as not an error, and there is no dialog.
            QCOMPARE(h.pane.value(3), QStringLiteral("Попередження перевірки (не помилка): Number of record level "
                                                     "warnings : 1"));
            QCOMPARE(h.pane.mid(h.pane.size() - 2), (QStringList{QStringLiteral("Стоп 02/01/2024 03:04:05"),
                                                                 QStringLiteral("Перевірка та виправлення БД проведено")}));
            QVERIFY(!h.protocol().contains(QStringLiteral("ERROR")));
        }
    }

    // The engine's summary texts (as the server and the in-process engine
    // write them) sorted into warnings and errors.
    void validationSummaryKinds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warningsOnly");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("warnings");
        // `warningsOnly` is true only in this row, where warnings are the sole content of the
        // summary.
        QTest::newRow("record warnings") << "Summary of validation errors\n-\tNumber of record level warnings\t: 1"
                                         << true << 0 << 1;
        // A summary heading without any counts is not treated as warnings only, even though both
        // counts are zero.
        QTest::newRow("summary without counts") << "Summary of validation errors" << false << 0 << 0;
        QTest::newRow("page errors") << "Summary of validation errors\n-\tNumber of data page errors\t: 1" << false
                                     << 1 << 0;
        QTest::newRow("both") << "Summary of validation errors\n-\tNumber of record level warnings\t: 2\n"
                                 "-\tNumber of index page errors\t: 3"
                              << false << 3 << 2;
        // Text after the counts that is not a count line makes it more than warnings, although no
        // errors are counted.
        QTest::newRow("warning and another text")
            << "Summary of validation errors\n-\tNumber of record level warnings\t: 1\n-I/O error during \"read\""
            << false << 0 << 1;
        // Text without a summary heading gives zero counts, and it is not warnings only.
        QTest::newRow("no summary") << "Your user name and password are not defined" << false << 0 << 0;
    }
    // The online validation's lines: each table with errors, its count and
    // first error; the time in front and the tables without errors left out.
    void damagedTablesNamed() {
        const QStringList lines{
            QStringLiteral("23:06:53.66 Validation started"),
            QString(),
            QStringLiteral("23:06:53.66 Relation 128 (ZQ_TAB)"),
            QStringLiteral("23:06:53.66   process pointer page    0 of    1"),
            QStringLiteral("23:06:53.66 Error: Data page 184 {sequence 0}, line 0 is bad"),
            QStringLiteral("23:06:53.66 Error: Data page 185 {sequence 1}, line 2 is bad"),
            QStringLiteral("23:06:53.66 Relation 128 (ZQ_TAB) : 2 ERRORS found"),
            QStringLiteral("23:06:53.66 Relation 129 (CLEAN)"),
            QStringLiteral("23:06:53.66 Relation 129 (CLEAN) is ok"),
            QStringLiteral("23:06:53.67 Relation 130 (NO_DETAIL)"),
            QStringLiteral("23:06:53.67 Relation 130 (NO_DETAIL) : 1 ERRORS found"),
            QStringLiteral("23:06:53.67 Validation finished")};
        // Each table with errors gives one line with its name and count. The first Error line
        // found under it goes in parentheses with the time removed, and later errors are dropped.
        // A table reported with no Error line gets no parentheses, and a table that is ok is left
        // out.
        QCOMPARE(DatabaseMaintenance::readDamagedTables(lines),
                 (QStringList{
                     QStringLiteral("Таблиця ZQ_TAB: помилок 2 (Data page 184 {sequence 0}, line 0 is bad)"),
                     QStringLiteral("Таблиця NO_DETAIL: помилок 1")}));
        // An empty list of lines gives an empty result.
        QCOMPARE(DatabaseMaintenance::readDamagedTables({}), QStringList());
    }

    void validationSummaryKinds() {
        QFETCH(QString, text);
        // Parses the text with the static reader. This needs no database.
        const DatabaseMaintenance::ValidationSummary s = DatabaseMaintenance::readValidationSummary(text);
        QTEST(s.warningsOnly(), "warningsOnly");
        QTEST(s.errors, "errors");
        QTEST(s.warnings, "warnings");
    }

    // Without the window's check first (as the command line restores), a
    // database somebody works on is still never replaced under them.
    void restoreRefusedWhileOthersAttached_data() { FbTestEnv::addKindRows(); }
    // Restores directly, with no window in front, while a second process holds the database. The
    // refusal dialog must report one user. The file, its rows and the absence of a copy must stay
    // as they were.
    void restoreRefusedWhileOthersAttached() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        fill(env.db(), 20);
        const Fingerprint before = fingerprint(env.db());
        // The test's own connection is closed, so the child is the only one attached. That is why
        // the dialog counts 1 user.
        env.db().close();
        PathGuard guard;
        const QString fbk = QFileInfo(env.filePath()).path() + QStringLiteral("/busy-") +
                            QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".fbk");
        guard.files << fbk;
        {
            Harness b;
            QVERIFY(b.ops->DBBackUpTo(env.connectionString(), fbk));
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &st), 0);
        // Taken from `stat` on the database's path. An equal inode after the refusal shows the
        // file was not replaced.
        const ino_t inode = st.st_ino;

        // The child attaches from the same program folder. For embedded databases that means
        // through the same root as this process.
        OtherProcess other(m_folder.path(), env.connectionString());
        QVERIFY(other.attached());
        Harness h;
        QVERIFY(!h.ops->DBRestore(env.connectionString(), fbk));
        QCOMPARE(h.prompt.shown().size(), 1);
        QVERIFY2(h.prompt.shown()[0].html.contains(QStringLiteral("Базу даних використовують 1 користувачів. Відновлену "
                                                                  "копію не встановлено, база даних залишилась без змін.")),
                 qPrintable(h.prompt.shown()[0].html));
        QCOMPARE(::stat(QFile::encodeName(env.filePath()).constData(), &st), 0);
        QCOMPARE(st.st_ino, inode); // the very same file
        QCOMPARE(copiesOf(env.filePath()), QStringList());
        QCOMPARE(fingerprint(reopen(env)), before);
    }

    void attachedUsersCountEveryProcess_data() { FbTestEnv::addKindRows(); }
    // Counts attachments from the test's own connection: 1 alone, 2 with a child process attached.
    // Both the direct count and the full info read are checked.
    void attachedUsersCountEveryProcess() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        QCOMPARE(FbDatabaseInfo::attachedUserCount(env.db()), 1);
        QCOMPARE(FbDatabaseInfo::read(env.db()).attachedUsers(), 1);
        {
            OtherProcess other(m_folder.path(), env.connectionString());
            QVERIFY(other.attached());
            QCOMPARE(FbDatabaseInfo::attachedUserCount(env.db()), 2);
            // The connection editor and the update window read it this way.
            QCOMPARE(FbDatabaseInfo::read(env.db()).attachedUsers(), 2);
        }
        // The child is gone once `OtherProcess` is destroyed, but the engine may still count it
        // briefly. The check is retried for up to 15 s until the count is back to 1.
        QTRY_COMPARE_WITH_TIMEOUT(FbDatabaseInfo::attachedUserCount(env.db()), 1, 15000);
    }

    void exclusiveAccessRefusedWhileOthersAttached_data() { FbTestEnv::addKindRows(); }
    // With another process attached, validation, backup-restore and restore are each refused after
    // the user says Yes. No service output appears, and the test's connection is open again
    // afterwards. A backup alone runs anyway.
    void exclusiveAccessRefusedWhileOthersAttached() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        OtherProcess other(m_folder.path(), env.connectionString());
        QVERIFY(other.attached());

        const struct {
            int item;
            QString head;
        } cases[] = {{MaintenanceRun::Validate, QStringLiteral("Проведення перевірки бази даних ")},
                     {MaintenanceRun::BackUpRestore, QStringLiteral("Проведення BackUp-Restore бази даних ")},
                     {MaintenanceRun::Restore, QStringLiteral("Проведення Restore бази даних ")}};
        for (const auto& c : cases) {
            Harness h;
            // The first dialog is the question, answered Yes. The second is the refusal, which
            // names the database and the one other user.
            h.prompt.addAnswer(mrYes);
            bool critical = false;
            MaintenanceRun run(env.db(), critical, h.prompt, *h.ops, {});
            // The backup path is never reached, because the run is refused before any service
            // starts.
            run.start(c.item, QString(), QStringLiteral("/nonexistent.fbk"));
            QCOMPARE(h.prompt.shown().size(), 2);
            QCOMPARE(h.prompt.shown()[1].html, QStringLiteral("<font size=\"2\">") + c.head + env.connectionString() +
                                                   QStringLiteral(" неможливе!<br>Базу даних використовують 1 користувачів."));
            QCOMPARE(h.prompt.shown()[1].kind, MessageKind::Error);
            QVERIFY(h.pane.isEmpty()); // no service started
            QVERIFY(env.db().connected()); // reopened
            // The flag passed in is false again after the refused run. The next run needs it false
            // in order to start.
            QVERIFY(!critical);
        }

        // Backup alone runs regardless.
        PathGuard guard;
        Harness b;
        b.prompt.addAnswer(mrYes);
        bool critical = false;
        MaintenanceRun run(env.db(), critical, b.prompt, *b.ops, {});
        run.start(MaintenanceRun::BackUp, QString(), QString());
        // The guard gets the default-named backup this run chose, so it is removed afterwards.
        guard.files << b.ops->lastBackupFile();
        // Only the question dialog is shown. On failure the last dialog shown is printed.
        QVERIFY2(b.prompt.shown().size() == 1, qPrintable(b.prompt.shown().last().html));
        QVERIFY2(b.pane.value(0) == QStringLiteral("BackUp") &&
                     b.pane.last() == QStringLiteral("BackUp БД проведено успішно"),
                 qPrintable(b.protocol()));
        QVERIFY(env.db().connected());
    }

    // Covers three ways a run ends without service output: a No answer, a run started while the
    // flag says another is in progress, and a database that cannot be reopened after the run.
    void refusalsAndReopenFailure() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        // Anything but Yes: nothing happens, the connection stays open.
        {
            Harness h;
            // No is the only answer given. The dialog offers exactly Yes and No, and the
            // connection stays open.
            h.prompt.addAnswer(mrNo);
            bool critical = false;
            MaintenanceRun run(env.db(), critical, h.prompt, *h.ops, {});
            run.start(MaintenanceRun::Validate, {}, {});
            QCOMPARE(h.prompt.shown().size(), 1);
            QCOMPARE(h.prompt.shown()[0].html,
                     QStringLiteral("<font size=\"2\">Бажаєте провести перевірку бази даних ") + env.connectionString());
            QCOMPARE(h.prompt.shown()[0].buttons, MessageButton::Yes | MessageButton::No);
            QVERIFY(env.db().connected());
        }
        // A run while another is in progress does nothing at all.
        {
            Harness h;
            // With the flag already true, the run returns without asking anything and leaves the
            // flag true.
            bool critical = true;
            MaintenanceRun run(env.db(), critical, h.prompt, *h.ops, {});
            run.start(MaintenanceRun::Validate, {}, {});
            QCOMPARE(h.prompt.shown().size(), 0);
            QVERIFY(critical);
        }
        // A database that cannot be opened afterwards: the reopen dialog.
        {
            FbDatabase gone;
            // A name in the database's folder where no file exists, so opening it after the run
            // fails.
            gone.setDatabaseName(QFileInfo(env.filePath()).path() + QStringLiteral("/missing.fdb"));
            gone.setParams(FbTestEnv::sysdbaParams());
            Harness h;
            h.prompt.addAnswer(mrYes);
            bool critical = false;
            MaintenanceRun run(gone, critical, h.prompt, *h.ops, {});
            run.start(MaintenanceRun::Validate, {}, {});
            QCOMPARE(h.prompt.shown().size(), 2);
            // The second dialog reports the reopen failure. It names the database and the engine's
            // error and ends with the support phone. It also says work with the program is
            // impossible.
            const QString text = h.prompt.shown()[1].html;
            QVERIFY2(text.startsWith(QStringLiteral("<font size=\"2\">При підключенні до бази даних ") + gone.databaseName() +
                                     QStringLiteral(" після обслуговування виникли помилки!<br>Помилка: ")),
                     qPrintable(text));
            QVERIFY(text.endsWith(QStringLiteral("<br>Рекомендуємо звернутися до служби підтримки ZQOffice, тел. (044) "
                                                 "000-00-00<br>Робота з програмою неможлива.")));
            QVERIFY(h.pane.isEmpty());
            // The flag is reset even though the reopen failed.
            QVERIFY(!critical);
        }
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Exactly four arguments with `--attach` make this the child started by `OtherProcess`. It
    // runs `attachMain` instead of the tests.
    if (argc == 4 && qstrcmp(argv[1], "--attach") == 0)
        return attachMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestMaintenance test;
    // The shared embedded root must exist before the client library loads.
    QDir(test.m_folder.path()).mkdir(QStringLiteral("local"));
    FbEngineConfig::prepareLocalRoot(test.m_folder.path());
    // The tests run only after the root is prepared. Every child started from them receives the
    // same program folder.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_maintenance.moc"
