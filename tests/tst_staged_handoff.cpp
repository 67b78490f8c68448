/*
 * Tests StagedBuildHandOff, the start-up step that finds a newer program build stored in
 * ZQC_UP_PROG and offers to restart into it. Most tests go through runHandOff. It builds a
 * temporary program folder, with or without the ZQCopyFile copier, and stores one build row in an
 * embedded test database. It then opens a TZQDataBaseModule on that database and runs the hand-off
 * with its splash, launch and log callbacks wired into a Run record. Each test then checks the
 * outcome, the prompts, the staged ZQConnect.e32 file, the database connection and what would have
 * been launched. whoMayInstallAStoredBuild calls staging::selfUpdateRefusal directly, without a
 * database.
 */
#include <QtTest>

#include "app/StagedBuildHandOff.h"
#include "base/ProgramVersion.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "data/TZQDataBaseModule.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

#include <pwd.h>
#include <unistd.h>

// The start-up offer of a newer build stored in the database.
class TestStagedHandOff : public QObject {
    Q_OBJECT

    struct Run {
        // The default matches the "nothing happened" case, so a run that never reaches the prompt
        // still reads as Declined.
        StagedBuildHandOff::Outcome outcome = StagedBuildHandOff::Outcome::Declined;
        bool restarted = false;
        QString failedMessage;
        // How many times each splash callback fired; tests expect 0 or 1.
        int hidden = 0, reshown = 0, freed = 0;
        // What launch was asked to start, with the temporary folder prefix cut off so tests can
        // compare fixed strings such as "/ZQCopyFile".
        QString program;
        QStringList arguments;
        QStringList shown;
        // Checked before runHandOff returns, because the QTemporaryDir and everything in it is
        // removed when the function ends.
        bool stagedFileExists = false;
        // Read right after run and before runHandOff closes the connection itself, so it shows
        // whether the hand-off closed the database.
        bool databaseOpenAfter = false;
        // One entry per handOff.log call.
        QStringList logged;
    };

    // Who runs the program: the owner of a per-user program folder, root,
    // or a user of a shared installation (a folder someone else owns).
    enum class RunAs { FolderOwner, Root, OtherUser };

    // An account that is not root, to own a program folder or to run one.
    static uint plainUser() {
        // When not running as root, the test's own uid is the plain account. As root, it looks up
        // "nobody" and falls back to a fixed id if that lookup fails.
        if (::geteuid() != 0) return ::geteuid();
        const passwd* nobody = ::getpwnam("nobody");
        return nobody ? nobody->pw_uid : 65534;
    }

    // A program folder with (optionally) the copier, and a database holding
    // a build of `storedVersion`.
    static Run runHandOff(const QString& storedVersion, bool withCopier, QList<int> answers,
                          bool copierStarts = true, RunAs runAs = RunAs::FolderOwner) {
        // Lives only for this call, so every check on its contents is made into Run before
        // returning.
        QTemporaryDir folder;
        // Root's tests hand the folder to a plain account and run as it.
        if (::geteuid() == 0 && ::chown(QFile::encodeName(folder.path()).constData(), plainUser(), gid_t(-1)) != 0)
            qWarning("chown of the program folder failed");
        // The copier is an empty file: only its presence matters, since launch is intercepted and
        // never runs it.
        if (withCopier) {
            QFile copier(folder.filePath(QStringLiteral("ZQCopyFile")));
            copier.open(QIODevice::WriteOnly);
        }
        // Gives a fresh database with the schema, so each call starts with only the row inserted
        // below.
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        {
            // The row is committed in its own transaction before the module opens a separate
            // connection, so the hand-off sees it.
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.prepare(QStringLiteral("Insert Into ZQC_UP_PROG (UP_APP, UP_VER, UP_PROG) Values ('ZQC', ?, ?)"));
            q.bind(0, storedVersion);
            QFile self(QCoreApplication::applicationFilePath()); // a program of this platform
            self.open(QIODevice::ReadOnly);
            // Only the first 4096 bytes of the test executable go into UP_PROG.
            q.bindBlob(1, self.read(4096));
            q.execute();
            tr.commit();
        }
        // The environment's own handle is closed, so the module's connection is the one whose
        // state databaseOpenAfter reports.
        env.db().close();
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        dm.CDatabase.open();

        Run r;
        // Answers are consumed in order, one per prompt shown; unused answers are simply left
        // over.
        ScriptedPrompt prompt(answers);
        StagedBuildHandOff handOff;
        handOff.programFolder = folder.path();
        // The staged build is looked for beside this path as ZQConnect.e32.
        handOff.executablePath = folder.filePath(QStringLiteral("ZQConnect"));
        handOff.hideSplash = [&r] { ++r.hidden; };
        handOff.reshowSplash = [&r] { ++r.reshown; };
        handOff.freeSplash = [&r] { ++r.freed; };
        // Records the request instead of starting a process. The returned copierStarts lets a test
        // make the copier fail to start.
        handOff.launch = [&r, copierStarts](const QString& program, const QStringList& arguments) {
            r.program = program;
            r.arguments = arguments;
            return copierStarts;
        };
        // Picks the scenario through the user id alone. Root is 0, and OtherUser is one more than
        // the folder owner. For example, with owner 1000 the hand-off sees 1001, which does not
        // own the folder.
        handOff.userId = runAs == RunAs::Root ? 0u : runAs == RunAs::OtherUser ? plainUser() + 1 : plainUser();
        handOff.log = [&r](const QString& line) { r.logged << line; };
        r.outcome = handOff.run(dm, prompt);
        r.restarted = r.outcome == StagedBuildHandOff::Outcome::Started;
        // Read whatever the outcome, so only the CopierFailed test expects text here.
        r.failedMessage = handOff.copierFailedMessage();
        // The random temporary path is replaced by "<dir>", so the expected message can be a
        // literal.
        if (r.failedMessage.contains(folder.path())) r.failedMessage.replace(folder.path(), QStringLiteral("<dir>"));
        for (const auto& s : prompt.shown()) r.shown << s.html;
        r.stagedFileExists = QFile::exists(folder.filePath(QStringLiteral("ZQConnect.e32")));
        r.databaseOpenAfter = dm.CDatabase.connected();
        if (r.program.startsWith(folder.path())) r.program = r.program.mid(folder.path().size());
        // Only the first argument can carry the folder path; later arguments are kept unchanged.
        if (!r.arguments.isEmpty() && r.arguments[0].startsWith(folder.path()))
            r.arguments[0] = r.arguments[0].mid(folder.path().size());
        // Closed after the connected state was captured, whether or not the hand-off already
        // closed it.
        dm.CDatabase.close();
        return r;
    }

private slots:
    void whoMayInstallAStoredBuild_data() {
        QTest::addColumn<int>("who"); // 0 the folder's owner, 1 root, 2 another user, 3 owner of a missing folder
        QTest::addColumn<QString>("reason"); // part of the refusal; empty: allowed
        QTest::newRow("owner of a per-user folder") << 0 << QString();
        QTest::newRow("root") << 1 << QStringLiteral("root");
        QTest::newRow("shared installation") << 2 << QStringLiteral("спільне встановлення");
        QTest::newRow("no folder") << 3 << QStringLiteral("не знайдено");
    }
    // Checks the refusal rule alone. An empty result means installing is allowed; otherwise the
    // text must contain the row's reason fragment.
    void whoMayInstallAStoredBuild() {
        QFETCH(int, who);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        const uint owner = plainUser();
        // As root, the folder is given to the plain account, so "owner" in the rows is really the
        // folder's owner.
        if (::geteuid() == 0) QCOMPARE(::chown(QFile::encodeName(folder.path()).constData(), owner, gid_t(-1)), 0);
        // Row 3 names a subfolder that is never created.
        const QString path = who == 3 ? folder.filePath(QStringLiteral("gone")) : folder.path();
        // Row 2 uses owner + 1, a uid that is certainly not the folder's owner.
        const uint user = who == 1 ? 0u : who == 2 ? owner + 1 : owner;
        const QString refusal = staging::selfUpdateRefusal(path, user);
        if (reason.isEmpty())
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        else
            QVERIFY2(refusal.contains(reason), qPrintable(refusal));
    }

    // Root and the users of a shared installation are never offered a
    // build from the database; nothing is written into the program folder
    // and one line says that updates come through the package.
    void storedBuildNotOfferedToRootOrSharedInstallation_data() {
        QTest::addColumn<int>("runAs");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("logged");
        QTest::newRow("root, newer build") << int(RunAs::Root) << "1.0.0.22" << true;
        QTest::newRow("shared, newer build") << int(RunAs::OtherUser) << "1.0.0.22" << true;
        QTest::newRow("root, same build") << int(RunAs::Root) << "1.0.0.21" << false;
    }
    // mrYes is scripted so that, if a question were wrongly shown, it would be accepted; the
    // checks then prove that none was shown.
    void storedBuildNotOfferedToRootOrSharedInstallation() {
        QFETCH(int, runAs);
        QFETCH(QString, stored);
        QFETCH(bool, logged);
        // The copier is present and would start, so the only reason for refusal is who runs the
        // program.
        const Run r = runHandOff(stored, true, {mrYes}, true, RunAs(runAs));
        QCOMPARE(r.outcome, StagedBuildHandOff::Outcome::Declined);
        QVERIFY(!startupValues().isNewProgramVersion);
        QVERIFY(r.shown.isEmpty());
        QVERIFY(!r.stagedFileExists);
        QVERIFY(r.program.isEmpty());
        QVERIFY(r.databaseOpenAfter);
        // Only a newer stored build produces the single log line; an equal version ("root, same
        // build") logs nothing.
        QCOMPARE(r.logged.size(), logged ? 1 : 0);
        if (logged) {
            QVERIFY2(r.logged.first().contains(QStringLiteral("1.0.0.22")), qPrintable(r.logged.first()));
            QVERIFY2(r.logged.first().contains(QStringLiteral("через пакет встановлення")),
                     qPrintable(r.logged.first()));
        }
    }

    void acceptedRestartStartsTheCopier() {
        const Run r = runHandOff(QStringLiteral("1.0.0.22"), true, {mrYes});
        QVERIFY(r.restarted);
        // startupValues() is process-wide and this class never resets it, so this flag is whatever
        // the latest run left.
        QVERIFY(startupValues().isNewProgramVersion);
        QCOMPARE(r.shown, QStringList{QStringLiteral("<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ "
                                                     "Connect<br>Бажаєте запустити нову версію програми зараз?")});
        // The copier is launched from the program folder with the staged file as its only
        // argument.
        QCOMPARE(r.program, QStringLiteral("/ZQCopyFile"));
        QCOMPARE(r.arguments, QStringList{QStringLiteral("/ZQConnect.e32")});
        // Hidden once and freed once, and never reshown, because the program is about to end.
        QCOMPARE(r.hidden, 1);
        QCOMPARE(r.freed, 1);
        // The database is closed so the copier can replace the program after it exits.
        QVERIFY(!r.databaseOpenAfter);
        QVERIFY(r.logged.isEmpty());
    }
    // Accepted but the copier does not start: the program must still end
    // (the database is closed), with a message naming the staged file.
    void copierThatFailsToStartEndsTheProgram() {
        // copierStarts is false: launch reports failure after the file was already staged.
        const Run r = runHandOff(QStringLiteral("1.0.0.22"), true, {mrYes}, false);
        QCOMPARE(r.outcome, StagedBuildHandOff::Outcome::CopierFailed);
        QVERIFY(!r.databaseOpenAfter);
        // The staged file stays, and the message below points the user to it.
        QVERIFY(r.stagedFileExists);
        QCOMPARE(r.freed, 1);
        QCOMPARE(r.failedMessage,
                 QStringLiteral("<font size=\"2\">Не вдалося запустити програму заміни <b><dir>/ZQCopyFile</b>.<br>"
                                "Нова версія програми ZQ Office™. ZQ Connect залишилась у файлі "
                                "<b><dir>/ZQConnect.e32</b>.<br>Роботу програми буде завершено."));
    }
    // Declining keeps the download for a later start. The splash comes back and the database stays
    // open for normal work.
    void declinedRestartKeepsTheStagedFile() {
        const Run r = runHandOff(QStringLiteral("1.0.0.22"), true, {mrNo});
        QCOMPARE(r.outcome, StagedBuildHandOff::Outcome::Declined);
        QVERIFY(r.stagedFileExists);
        QCOMPARE(r.reshown, 1);
        QVERIFY(r.program.isEmpty());
        QVERIFY(r.databaseOpenAfter);
    }
    void noQuestionWithoutCopierOrNewerBuild() {
        // Without the copier there is no question even for a newer build, and the splash is never
        // hidden.
        Run r = runHandOff(QStringLiteral("1.0.0.22"), false, {mrYes});
        QVERIFY(!r.restarted);
        QVERIFY(r.shown.isEmpty());
        QCOMPARE(r.hidden, 0);
        // An equal version with the copier present writes nothing and asks nothing.
        r = runHandOff(QStringLiteral("1.0.0.21"), true, {mrYes});
        QVERIFY(!r.restarted);
        QVERIFY(!startupValues().isNewProgramVersion);
        QVERIFY(r.shown.isEmpty());
        QVERIFY(!r.stagedFileExists);
    }
};

// Runs the tests without a GUI application object, since every prompt is scripted.
QTEST_GUILESS_MAIN(TestStagedHandOff)
#include "tst_staged_handoff.moc"
