/*
 * Checks the schema version gate against a real embedded database. It tests parseSchemaVersion,
 * which splits "hi.lo" text into two integers. It also tests runVersionGate, which reads the
 * ZQC_UP_DB rows, decides whether the program may run, asks the user through a ScriptedPrompt and
 * calls hooks that hide and reshow the splash and run the update window. Each outcome row seeds
 * the version table and scripts the answers. It then checks the result, the start of every message
 * shown and how often each hook ran.
 */
#include <QtTest>

#include "base/UserPrompt.h"
#include "app/VersionGate.h"
#include "data/TZQDataBaseModule.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

// The schema version gate against a real connector database.
class TestVersionGate : public QObject {
    Q_OBJECT

    static void setVersionRows(FbDatabase& db, const QList<std::pair<int, int>>& rows) {
        // Deletes every row and inserts the given (hi, lo) pairs in one read-write transaction, so
        // each case sees exactly the versions it lists once this commits.
        FbTransaction tr(db, FbTransaction::ReadWrite);
        FbQuery q(tr);
        q.exec(QStringLiteral("Delete From ZQC_UP_DB"));
        for (auto [hi, lo] : rows)
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',?,?)"), {hi, lo});
        tr.commit();
    }

private slots:
    void parsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("lo");
        QTest::newRow("1.002") << "1.002" << 1 << 2;
        QTest::newRow("2.000") << "2.000" << 2 << 0;
        QTest::newRow("minor 1234") << "1.1234" << 1 << 1234;
        QTest::newRow("empty") << "" << 0 << 0;
        // Text without a dot is read as the major part only, so the minor part is 0.
        QTest::newRow("no dot") << "7" << 7 << 0;
        // A non-numeric part gives 0 instead of an error.
        QTest::newRow("garbage") << "x.y" << 0 << 0;
        // Only ten characters of the minor part are read: "00000000025" is cut to "0000000002",
        // which parses to 2.
        QTest::newRow("long minor cut to ten") << "1.00000000025" << 1 << 2;
    }
    void parsing() {
        QFETCH(QString, text);
        QFETCH(int, hi);
        QFETCH(int, lo);
        // Both outputs start at -1, so each row also shows that the function writes both of them
        // even for empty or garbage text.
        int h = -1, l = -1;
        parseSchemaVersion(text, h, l);
        QCOMPARE(h, hi);
        QCOMPARE(l, lo);
    }

    void outcomes_data() {
        QTest::addColumn<QList<int>>("rows"); // hi, lo pairs flattened
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("updates");     // the update window brings it to 1.002
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("texts"); // the beginning of each text shown
        // Rows 1.001 and then 1.002 pass with no message, so the 1.002 row is enough even with an
        // older row present.
        QTest::newRow("1.002 passes") << QList<int>{1, 1, 1, 2} << QList<int>{} << false << true << QStringList{};
        QTest::newRow("2.000 passes") << QList<int>{2, 0} << QList<int>{} << false << true << QStringList{};
        // An empty table shows the "does not match" message, takes one OK and refuses.
        QTest::newRow("empty table") << QList<int>{} << QList<int>{mrOk} << false << false
                                     << QStringList{"<font size=\"2\">База даних <b>ZQ Connect</b> не відповідає заданій."};
        QTest::newRow("1.001 declined")
            << QList<int>{1, 1} << QList<int>{mrNo, mrOk} << false << false
            << QStringList{"<font size=\"2\">Версія бази даних <b>ZQ Connect</b> 1.001, для роботи програми потрібна 1.002.",
                           "<font size=\"2\">База даних <b>ZQ Connect</b> повинна бути версії 1.002."};
        QTest::newRow("1.001 updated") << QList<int>{1, 1} << QList<int>{mrYes} << true << true
                                       << QStringList{"<font size=\"2\">Версія бази даних <b>ZQ Connect</b> 1.001"};
        QTest::newRow("1.000 update failed")
            << QList<int>{1, 0} << QList<int>{mrYes, mrOk} << false << false
            << QStringList{"<font size=\"2\">Версія бази даних <b>ZQ Connect</b> 1.000",
                           "<font size=\"2\">База даних <b>ZQ Connect</b> повинна бути версії 1.002."};
        // The first answer is not mrYes, so the update window hook never runs and the updates flag
        // has no effect. The gate then shows the "must be version" message and refuses.
        QTest::newRow("closed without answer") << QList<int>{1, 1} << QList<int>{mrNone, mrOk} << true << false
                                               << QStringList{"<font size=\"2\">Версія", "<font size=\"2\">База даних"};
    }
    void outcomes() {
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, answers);
        QFETCH(bool, updates);
        QFETCH(bool, allowed);
        QFETCH(QStringList, texts);
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        QList<std::pair<int, int>> pairs;
        // The flat list is read two values at a time as (hi, lo). A trailing odd value would be
        // dropped.
        for (int i = 0; i + 1 < rows.size(); i += 2) pairs << std::pair{rows[i], rows[i + 1]};
        setVersionRows(env.db(), pairs);

        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        // The fixture's connection is closed before the module opens its own, so only the module's
        // connection is open while the gate runs.
        env.db().close();
        dm.CDatabase.open();
        ScriptedPrompt prompt(answers);
        int hidden = 0, reshown = 0, windows = 0;
        VersionGateHooks hooks;
        hooks.hideSplash = [&] { ++hidden; };
        hooks.reshowSplash = [&] { ++reshown; };
        hooks.runUpdateWindow = [&] {
            ++windows;
            // On an updating case the hook writes 1.001 and 1.002 through the module's own
            // connection, so the gate's recheck finds 1.002.
            if (updates) setVersionRows(dm.CDatabase, {{1, 1}, {1, 2}});
        };
        QCOMPARE(runVersionGate(dm, prompt, hooks), allowed);
        QCOMPARE(prompt.shown().size(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(prompt.shown().at(i).html.startsWith(texts.at(i)), qPrintable(prompt.shown().at(i).html));
        // The splash is hidden whenever any message was shown.
        QCOMPARE(hidden > 0, !texts.isEmpty());
        // The update window runs only when the first answer is mrYes.
        QCOMPARE(windows, answers.value(0) == mrYes ? 1 : 0);
        // The splash is shown again exactly once, and only when the gate lets the program run
        // after having shown a message.
        QCOMPARE(reshown, allowed && !texts.isEmpty() ? 1 : 0);
        dm.CDatabase.close();
    }
};

QTEST_GUILESS_MAIN(TestVersionGate)
#include "tst_version_gate.moc"
