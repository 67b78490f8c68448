/*
 * Runs the database update window, TfrmUpdateBase, against real server databases with the schema
 * installed, and answers its questions with a ScriptedPrompt that records every message. The
 * Window helper prepares the form in a fixed order: protocol folder, optional package, database
 * name, language and database, then InitDoc and LoadDoc, which fill the checklist of steps. Tests
 * then toggle the checks, click the button and compare the messages, the protocol memo and file,
 * and the version rows written to the database. versionRows reads those rows as (major, minor)
 * pairs.
 */
#include <QtTest>

#include <QFontMetricsF>

#include "config/Registry.h"
#include "data/fb/FbDatabase.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/PackageScriptSource.h"
#include "dbupdate/ui/TfrmUpdateBase.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"
#include "support/UpdateFixtures.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

using UpdateFixtures::versionRows;
using VersionRows = QList<std::pair<int, int>>;

namespace {

// The exact HTML of the success message, including its font tag, so any change to the wording
// fails the tests.
const QString kDone = QStringLiteral("<font size=\"2\">Поновлення бази даних проведено");
// The question asked when another connection is attached to the database; Yes stops the update, No
// runs it.
const QString kTwoUsers =
    QStringLiteral("<font size=\"2\"><br>Для проведення поновлення необхідно відключення від "
                   "бази даних всіх користувачів!<br>Перервати процес поновлення?");

// The window as the version gate prepares it, its protocol kept in a
// temporary folder.
struct Window {
    // The protocol folder and the package are set before LoadDoc builds the list; loaded keeps
    // LoadDoc's result for tests to check. Without a package argument, setPackage is not called.
    Window(FbDatabase& db, ScriptedPrompt& prompt, Registry* placement = nullptr,
           std::unique_ptr<ScriptSource> package = nullptr)
        : form(prompt, placement) {
        form.setProtocolFolder(logDir.path());
        if (package) form.setPackage(std::move(package));
        form.UDataBase = QStringLiteral("C");
        form.SetLangNum(0);
        form.SetDataBase(&db);
        form.InitDoc();
        loaded = form.LoadDoc();
    }
    // Reads the checklist texts in row order.
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < form.LoadListBox->count(); ++i)
            out << form.LoadListBox->item(i)->text();
        return out;
    }
    // Maps each row to whether it is checked, in row order.
    QList<bool> checks() const {
        QList<bool> out;
        for (int i = 0; i < form.LoadListBox->count(); ++i)
            out << (form.LoadListBox->item(i)->checkState() == Qt::Checked);
        return out;
    }
    // Changing a check state is enough for the form to update its Load button, as listAndButton
    // shows.
    void setCheck(int row, bool on) {
        form.LoadListBox->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }

    // Declared before form, so the folder is created first and removed only after the form is
    // destroyed.
    QTemporaryDir logDir;
    TfrmUpdateBase form;
    bool loaded = false;
};

// The three built-in steps shown for a database at 1.000.
const QStringList kTitles{QStringLiteral("Поновлення до версії 1.001"),
                          QStringLiteral("Поновлення до версії 1.002"),
                          QStringLiteral("Поновлення до версії 1.003")};

} // namespace

// The update window over real databases, answers scripted.
class TestUpdateWindow : public QObject {
    Q_OBJECT

private slots:
    // A fresh database shows all three steps checked, the Load button enabled and the memo and
    // progress bar hidden until a run.
    void listAndButton() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ScriptedPrompt prompt;
        Window w(env.db(), prompt);
        QVERIFY(w.loaded);
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Поновлення бази даних"));
        QCOMPARE(w.form.LoadButton->text(), QStringLiteral("Поновити"));
        QCOMPARE(w.form.CloseButton->text(), QStringLiteral("Закрити"));
        QCOMPARE(w.titles(), kTitles);
        QCOMPARE(w.checks(), (QList<bool>{true, true, true}));
        QVERIFY(w.form.LoadButton->isEnabled());
        QVERIFY(w.form.LogMemo->isHidden());
        QVERIFY(w.form.ProgressBar->isHidden());
        // The interface fonts are applied, yet the protocol stays fixed-pitch.
        // What a reader sees: narrow and wide letters take the same width
        // (some monospaced faces do not set the fixed-pitch flag Qt reports).
        {
            // Eight narrow letters must take the same width as eight wide Latin or Cyrillic
            // letters, within half a pixel; on failure the message names the font family in use.
            const QFontMetricsF m(w.form.LogMemo->font());
            const qreal narrow = m.horizontalAdvance(QStringLiteral("iiiiiiii"));
            QVERIFY(narrow > 0);
            for (const QString& wide : {QStringLiteral("WWWWWWWW"), QStringLiteral("MMMMMMMM"), QStringLiteral("ШШШШШШШШ")})
                QVERIFY2(qAbs(m.horizontalAdvance(wide) - narrow) < 0.5, qPrintable(QFontInfo(w.form.LogMemo->font()).family()));
        }
        QCOMPARE(w.form.LogMemo->font().pointSize(), 9);

        w.setCheck(0, false);
        QVERIFY(w.form.LoadButton->isEnabled());
        w.setCheck(1, false);
        QVERIFY(w.form.LoadButton->isEnabled());
        // Unchecking the last checked row disables Load; checking any row enables it again.
        w.setCheck(2, false);
        QVERIFY(!w.form.LoadButton->isEnabled());
        w.setCheck(0, true);
        QVERIFY(w.form.LoadButton->isEnabled());
        QVERIFY(prompt.shown().isEmpty());
    }

    // A run from 1.001 (the later steps checked), then the list is rebuilt.
    void runFromVersion1001() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        {
            // Applies the first step directly, so the database is at 1.001 before the window
            // opens; RunUpdateStep returns 0 here.
            const PackageScriptSource package(UpdatePackage::builtIn());
            DatabaseUpdate step1(env.db(), package);
            step1.ReadDbVersion();
            QCOMPARE(step1.RunUpdateStep(QStringLiteral("Ver01_01.ini"), 1), 0);
        }
        ScriptedPrompt prompt;
        Window w(env.db(), prompt);
        // The step already applied is listed but left unchecked.
        QCOMPARE(w.checks(), (QList<bool>{false, true, true}));
        w.form.show();
        QTest::mouseClick(w.form.LoadButton, Qt::LeftButton);

        QCOMPARE(prompt.shown().size(), 1);
        QCOMPARE(prompt.shown().first().html, kDone);
        QCOMPARE(prompt.shown().first().kind, MessageKind::Information);
        // Each version reached leaves a row, so the run from 1.001 adds 1.002 and 1.003 after the
        // two existing rows.
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
        // the protocol stays in view; the list is rebuilt with nothing to do
        QVERIFY(w.form.LogMemo->isVisible());
        const QStringList log = w.form.LogMemo->toPlainText().split(QLatin1Char('\n'));
        // The memo holds exactly the update's protocol, one line each, and it does not repeat the
        // step that was already applied.
        QCOMPARE(log, w.form.update()->protocol());
        QVERIFY(log.contains(QStringLiteral("Запис версії бази даних 1.003")));
        QVERIFY(!log.contains(QStringLiteral("Поновлення бази даних до версії 1.001")));
        QVERIFY(w.form.ProgressBar->isHidden());
        QCOMPARE(w.form.ProgressBar->value(), 0);
        QCOMPARE(w.titles(), kTitles);
        // The rebuilt list leaves every row unchecked, so Load is disabled.
        QCOMPARE(w.checks(), (QList<bool>{false, false, false}));
        QVERIFY(!w.form.LoadButton->isEnabled());
        // A run writes exactly one protocol file to the protocol folder.
        QCOMPARE(QDir(w.logDir.path()).entryList(QDir::Files).size(), 1);
    }

    // With another attachment the user is asked first: Yes stops, No runs.
    void twoUsers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("runs");
        QTest::newRow("yes: stop") << int(mrYes) << false;
        QTest::newRow("no: go on") << int(mrNo) << true;
    }
    void twoUsers() {
        QFETCH(int, answer);
        QFETCH(bool, runs);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        // A second connection makes another attachment to the database, which is what triggers the
        // question.
        FbDatabase other;
        other.setDatabaseName(env.connectionString());
        other.setParams(FbTestEnv::sysdbaParams());
        other.open();
        // The first answer goes to the question; mrOk answers the success message if the run goes
        // ahead.
        ScriptedPrompt prompt({answer, mrOk});
        Window w(env.db(), prompt);
        QTest::mouseClick(w.form.LoadButton, Qt::LeftButton);

        QVERIFY(prompt.shown().size() >= 1);
        QCOMPARE(prompt.shown().at(0).html, kTwoUsers);
        QCOMPARE(prompt.shown().at(0).buttons, Buttons(MessageButton::Yes | MessageButton::No));
        // If the user goes on, all three steps run and a fourth version row is written.
        if (runs) {
            QCOMPARE(prompt.shown().size(), 2);
            QCOMPARE(prompt.shown().at(1).html, kDone);
            QCOMPARE(versionRows(env.db()).size(), 4);
            QVERIFY(!w.form.LogMemo->toPlainText().isEmpty());
        } else {
            // If the user stops, nothing runs: only 1.000 is recorded, the memo is empty, the
            // checks are unchanged and no protocol file is written.
            QCOMPARE(prompt.shown().size(), 1);
            QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}}));
            QVERIFY(w.form.LogMemo->toPlainText().isEmpty());
            QCOMPARE(w.checks(), (QList<bool>{true, true, true}));
            QVERIFY(QDir(w.logDir.path()).entryList(QDir::Files).isEmpty());
        }
        other.close();
    }

    // A step with errors: the message names the protocol file, which holds the run.
    void failingRun() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir pkg;
        // A two-step package whose first script selects a column that does not exist, with
        // error_level=1, followed by a step that creates a table.
        QVERIFY(UpdateFixtures::writeEntries(
            pkg.path(), {{QStringLiteral("DBVer.ini"), "[DBScript]\nDBVersion=2\n001=S1.ini\n002=S2.ini\n"},
                         {QStringLiteral("S1.ini"), "[Script]\nCount=1\n[Script1]\nfile=a.sql\nmsg=Крок\n"
                                                    "error_level=1\n"},
                         {QStringLiteral("a.sql"), "SELECT NO_SUCH_COLUMN FROM RDB$DATABASE;\n"},
                         {QStringLiteral("S2.ini"), "[Script]\nCount=1\n[Script1]\nfile=b.sql\nmsg=Крок\n"},
                         {QStringLiteral("b.sql"), "CREATE TABLE UPD_T2 (A INTEGER);\n"}}));
        ScriptedPrompt prompt;
        Window w(env.db(), prompt, nullptr, std::make_unique<FolderScriptSource>(pkg.path()));
        QCOMPARE(w.checks(), (QList<bool>{true, true}));
        QTest::mouseClick(w.form.LoadButton, Qt::LeftButton);

        const QStringList files = QDir(w.logDir.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString path = QDir(w.logDir.path()).filePath(files.first());
        QCOMPARE(prompt.shown().size(), 1);
        QCOMPARE(prompt.shown().first().kind, MessageKind::Error);
        // The error message ends with the full path of the single protocol file written.
        QCOMPARE(prompt.shown().first().html,
                 QStringLiteral(
                     "<font size=\"2\">При поновлені бази даних виникли помилки!<br>Протокол поновлення "
                     "знаходиться в файлі<br>") +
                     path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The protocol file uses CRLF line endings, contains the failed statement marked with
        // FAILED and ends with the summary error line.
        QVERIFY(text.endsWith(QStringLiteral("\r\n\r\nПомилки при поновлені бази даних!\r\n")));
        QVERIFY(text.contains(QStringLiteral("\r\nПомилка! FAILED - ")));
        // The failure records no new version, so the database stays at 1.000.
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}}));
        // still at 1.000: both steps offered again
        QCOMPARE(w.checks(), (QList<bool>{true, true}));
        QVERIFY(w.form.LoadButton->isEnabled());
    }

    // A close asked for during a run waits for its end.
    void closeDuringRun_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("close box") << true;
        QTest::newRow("close button") << false;
    }
    // Both ways of closing, the window's close box and the Close button, are requested from a zero
    // timer that fires during the run.
    void closeDuringRun() {
        QFETCH(bool, closeBox);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir regDir;
        Registry registry(regDir.filePath(QStringLiteral("reg.ini")));
        ScriptedPrompt prompt;
        Window w(env.db(), prompt, &registry);
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        int tries = 0;
        bool duringRun = false;
        bool visibleAfterClose = false;
        // Nothing is saved under "UpdateBase" before the run, so the check at the end shows the
        // window's placement was written during this test.
        QVERIFY(registry.restoreGeometry(QStringLiteral("UpdateBase")).isEmpty());
        QTimer::singleShot(0, &w.form, [&] {
            ++tries;
            duringRun = w.form.ProgressBar->isVisible();
            if (closeBox)
                w.form.close();
            else
                w.form.CloseButton->click();
            visibleAfterClose = w.form.isVisible();
        });
        w.form.LoadButton->click();
        // The timer fired once while the progress bar was visible, that is during the run, and the
        // window was still visible right after the close request.
        QCOMPARE(tries, 1);
        QVERIFY(duringRun);
        QVERIFY(visibleAfterClose);
        QCOMPARE(prompt.shown().size(), 1);
        QCOMPARE(prompt.shown().first().html, kDone);
        QCOMPARE(versionRows(env.db()).size(), 4);
        // Once the run ends, the window has closed with the Rejected result.
        QVERIFY(!w.form.isVisible());
        QCOMPARE(w.form.result(), int(QDialog::Rejected));
        // the placement is kept under "UpdateBase"
        QVERIFY(!registry.restoreGeometry(QStringLiteral("UpdateBase")).isEmpty());
    }

    // Without a database there is nothing to list.
    void noDatabase() {
        // InitDoc succeeds without a database, but LoadDoc fails and reports it in one error
        // message, leaving the list empty and Load disabled.
        ScriptedPrompt prompt;
        TfrmUpdateBase form(prompt);
        QVERIFY(form.InitDoc());
        QVERIFY(!form.LoadDoc());
        QCOMPARE(form.LoadListBox->count(), 0);
        QVERIFY(!form.LoadButton->isEnabled());
        QCOMPARE(prompt.shown().size(), 1);
        QVERIFY(prompt.shown().first().html.startsWith(QStringLiteral(
            "<font size=\"2\">Помилка при обробці переліка поновлень.<br>Детальний опис помилки: ")));
        // Clicking the disabled button adds no message.
        QTest::mouseClick(form.LoadButton, Qt::LeftButton); // disabled: nothing happens
        QCOMPARE(prompt.shown().size(), 1);
    }
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
