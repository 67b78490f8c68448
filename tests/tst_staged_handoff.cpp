#include <QtTest>

#include "app/StagedBuildHandOff.h"
#include "app/StartupValues.h"
#include "base/UserPrompt.h"
#include "data/TZQDataBaseModule.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

// The start-up offer of a newer build stored in the database.
class TestStagedHandOff : public QObject {
    Q_OBJECT

    struct Run {
        bool restarted = false;
        int hidden = 0, reshown = 0, freed = 0;
        QString program;
        QStringList arguments;
        QStringList shown;
        bool stagedFileExists = false;
        bool databaseOpenAfter = false;
    };

    // A program folder with (optionally) the copier, and a database holding
    // a build of `storedVersion`.
    static Run runHandOff(const QString& storedVersion, bool withCopier, QList<int> answers) {
        QTemporaryDir folder;
        if (withCopier) {
            QFile copier(folder.filePath(QStringLiteral("ZQCopyFile")));
            copier.open(QIODevice::WriteOnly);
        }
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        {
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.prepare(QStringLiteral("Insert Into ZQC_UP_PROG (UP_APP, UP_VER, UP_PROG) Values ('ZQC', ?, ?)"));
            q.bind(0, storedVersion);
            QFile self(QCoreApplication::applicationFilePath()); // a program of this platform
            self.open(QIODevice::ReadOnly);
            q.bindBlob(1, self.read(4096));
            q.execute();
            tr.commit();
        }
        env.db().close();
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        dm.CDatabase.open();

        Run r;
        ScriptedPrompt prompt(answers);
        StagedBuildHandOff handOff;
        handOff.programFolder = folder.path();
        handOff.executablePath = folder.filePath(QStringLiteral("ZQConnect"));
        handOff.hideSplash = [&r] { ++r.hidden; };
        handOff.reshowSplash = [&r] { ++r.reshown; };
        handOff.freeSplash = [&r] { ++r.freed; };
        handOff.launch = [&r](const QString& program, const QStringList& arguments) {
            r.program = program;
            r.arguments = arguments;
            return true;
        };
        r.restarted = handOff.run(dm, prompt);
        for (const auto& s : prompt.shown()) r.shown << s.html;
        r.stagedFileExists = QFile::exists(folder.filePath(QStringLiteral("ZQConnect.e32")));
        r.databaseOpenAfter = dm.CDatabase.connected();
        if (r.program.startsWith(folder.path())) r.program = r.program.mid(folder.path().size());
        if (!r.arguments.isEmpty() && r.arguments[0].startsWith(folder.path()))
            r.arguments[0] = r.arguments[0].mid(folder.path().size());
        dm.CDatabase.close();
        return r;
    }

private slots:
    void acceptedRestartStartsTheCopier() {
        const Run r = runHandOff(QStringLiteral("1.0.0.22"), true, {mrYes});
        QVERIFY(r.restarted);
        QVERIFY(startupValues().isNewProgramVersion);
        QCOMPARE(r.shown, QStringList{QStringLiteral("<font size=\"2\">Присутня нова версія програми ZQ Office™. ZQ "
                                                     "Connect<br>Бажаєте запустити нову версію програми зараз?")});
        QCOMPARE(r.program, QStringLiteral("/ZQCopyFile"));
        QCOMPARE(r.arguments, QStringList{QStringLiteral("/ZQConnect.e32")});
        QCOMPARE(r.hidden, 1);
        QCOMPARE(r.freed, 1);
        QVERIFY(!r.databaseOpenAfter);
    }
    void declinedRestartKeepsTheStagedFile() {
        const Run r = runHandOff(QStringLiteral("1.0.0.22"), true, {mrNo});
        QVERIFY(!r.restarted);
        QVERIFY(r.stagedFileExists);
        QCOMPARE(r.reshown, 1);
        QVERIFY(r.program.isEmpty());
        QVERIFY(r.databaseOpenAfter);
    }
    void noQuestionWithoutCopierOrNewerBuild() {
        Run r = runHandOff(QStringLiteral("1.0.0.22"), false, {mrYes});
        QVERIFY(!r.restarted);
        QVERIFY(r.shown.isEmpty());
        QCOMPARE(r.hidden, 0);
        r = runHandOff(QStringLiteral("1.0.0.21"), true, {mrYes});
        QVERIFY(!r.restarted);
        QVERIFY(!startupValues().isNewProgramVersion);
        QVERIFY(r.shown.isEmpty());
        QVERIFY(!r.stagedFileExists);
    }
};

QTEST_GUILESS_MAIN(TestStagedHandOff)
#include "tst_staged_handoff.moc"
