/*
 * Tests the backstage maintenance page both on its own and inside the main window. Page-only tests
 * build a MaintenancePage from a Context that points at a data module, a prompt and the stored
 * extras. They replace its chooseFolder and chooseFile hooks, so no file dialog opens. Window
 * tests create a real database with FbTestEnv, then write the SYSDBA login and backup folder to a
 * temporary registry file with storeLogin. They connect the window's data module with
 * connectWindowParts and drive the page's Start button, then check the protocol in Memo, the
 * window log and the prompts recorded. Row counts in ZQC_IO_OUT, read through rows, show whether
 * the data is still there after a run.
 */
#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "log/ActivityLog.h"
#include "maintenance/ui/MaintenancePage.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

// The maintenance page of the backstage: its enabling rule, the stored
// folder and file, and a backup-restore run from the window.
class TestMaintenancePage : public QObject {
    Q_OBJECT

    static int rows(FbDatabase& db) {
        // Each call opens its own transaction and reads the count under the alias N.
        FbTransaction r(db);
        FbQuery q(r);
        q.exec(QStringLiteral("SELECT COUNT(*) AS N FROM ZQC_IO_OUT"));
        return q.asInt("N");
    }

    // The registry file of a window run: the SYSDBA login and the page's folder.
    static void storeLogin(const QString& registryFile, const QString& backupFolder) {
        // The folder is written only when one is given; the dead-process test passes an empty one,
        // so no main-form extras are stored. sync() flushes the file before the window's own
        // Registry opens it.
        Registry registry(registryFile);
        RegistrySettings::writeDatabaseLogin(registry, {QStringLiteral("SYSDBA"), FbTestEnv::sysdbaPassword()});
        if (!backupFolder.isEmpty()) {
            RegistrySettings::MainFormExtras extras;
            extras.backPath = backupFolder;
            RegistrySettings::writeMainFormExtras(registry, extras);
        }
        registry.sync();
    }

    // The window's data module connected to the test database, its log in `folder`.
    static void connectWindowParts(FbTestEnv& env, TZQDataBaseModule& dm, ActivityLog& log, const QString& folder) {
        // The log folder is set to the test's temporary directory, so day files are written there.
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        dm.CDatabase.open();
        log.setFolder(folder);
    }

private slots:
    // Runs once for the whole class, so every test starts from default startup values.
    void initTestCase() { startupValues() = StartupValues{}; }

    // item is the option index in BackUpGroup (0 validation, 1 backup, 2 backup-restore, 3
    // restore). For example, "restore, remote server" has an existing file but a "server1:"
    // prefix, so Start stays disabled. The localhost forms keep it enabled.
    void enablingRule_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("file"); // "@" = an existing file
        QTest::addColumn<bool>("restEnabled");
        QTest::addColumn<bool>("startEnabled");
        QTest::newRow("validation") << "/srv/db.fd2" << 0 << "" << false << true;
        QTest::newRow("backup, remote") << "server1:D:\\db.fd2" << 1 << "" << false << true;
        QTest::newRow("backup-restore") << "/srv/db.fd2" << 2 << "@" << false << true;
        QTest::newRow("restore, empty file") << "/srv/db.fd2" << 3 << "" << true << false;
        QTest::newRow("restore, missing file") << "/srv/db.fd2" << 3 << "/nonexistent/x.fbk" << true << false;
        QTest::newRow("restore, existing file") << "/srv/db.fd2" << 3 << "@" << true << true;
        QTest::newRow("restore, remote server") << "server1:D:\\Base\\db.fd2" << 3 << "@" << true << false;
        QTest::newRow("restore, unc name") << "\\\\server1\\Base\\db.fd2" << 3 << "@" << true << false;
        QTest::newRow("restore, localhost drive") << "localhost:D:\\Base\\db.fd2" << 3 << "@" << true << true;
        QTest::newRow("restore, localhost posix") << "localhost:/srv/db.fdb" << 3 << "@" << true << true;
    }
    void enablingRule() {
        QFETCH(QString, database);
        QFETCH(int, item);
        QFETCH(QString, file);
        QFETCH(bool, restEnabled);
        QFETCH(bool, startEnabled);
        // The temporary file exists for the whole row, so the "@" rows point at a real file.
        QTemporaryFile existing;
        QVERIFY(existing.open());
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(database);
        ScriptedPrompt prompt;
        RegistrySettings::MainFormExtras extras;
        extras.restFile = file == QLatin1String("@") ? existing.fileName() : file;
        MaintenancePage::Context ctx;
        ctx.dm = &dm;
        ctx.prompt = &prompt;
        ctx.extras = &extras;
        MaintenancePage page(ctx);
        // Before stored values are loaded, the first option is checked and the restore field is
        // disabled and read-only; it is filled only by the file button.
        QVERIFY(page.BackUpGroup->button(0)->isChecked());
        QVERIFY(!page.RestFileEdit->isEnabled());
        QVERIFY(page.RestFileEdit->isReadOnly());
        // Loads extras.restFile into the field before the option click, so the enabling rule sees
        // the file.
        page.loadStoredValues();
        page.BackUpGroup->button(item)->click();
        QCOMPARE(page.RestFileEdit->isEnabled(), restEnabled);
        QCOMPARE(page.StartButton->isEnabled(), startEnabled);
    }

    // Each path field is named by a label above it (its buddy), placed in
    // the page's order.
    void pathFieldsHaveLabels() {
        // Only dm is set here; the prompt and extras stay at the Context defaults.
        TZQDataBaseModule dm;
        MaintenancePage::Context ctx;
        ctx.dm = &dm;
        MaintenancePage page(ctx);
        page.resize(800, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const std::pair<QLineEdit*, QString> fields[] = {
            {page.BackUpPathEdit,
             QStringLiteral("Каталог для файлу BackUp (порожнє поле: каталог бази даних)")},
            {page.RestFileEdit, QStringLiteral("Файл BackUp для Restore")}};
        // A label is found through its buddy. It must sit wholly above its field and below the
        // fourth option, which keeps the page's order.
        for (const auto& [field, text] : fields) {
            QLabel* label = nullptr;
            for (QLabel* l : page.findChildren<QLabel*>())
                if (l->buddy() == field) label = l;
            QVERIFY2(label, qPrintable(field->objectName()));
            QCOMPARE(label->text(), text);
            QVERIFY(label->isVisible());
            QVERIFY(label->geometry().bottom() <= field->geometry().top());
            // Maps the fourth option's origin into page coordinates so it can be compared with the
            // label's geometry.
            QVERIFY(label->geometry().top() > page.BackUpGroup->button(3)->mapTo(&page, QPoint(0, 0)).y());
        }
    }

    void folderAndFileSelection() {
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(QStringLiteral("/srv/db.fd2"));
        ScriptedPrompt prompt;
        RegistrySettings::MainFormExtras extras;
        MaintenancePage::Context ctx;
        ctx.dm = &dm;
        ctx.prompt = &prompt;
        ctx.extras = &extras;
        MaintenancePage page(ctx);
        QTemporaryFile backup;
        QVERIFY(backup.open());
        QStringList asked;
        // Both hooks append their arguments to asked in call order, which the test checks below.
        page.chooseFolder = [&](const QString& title, const QString& start) {
            asked << title << start;
            return QStringLiteral("/tmp/backups/");
        };
        page.chooseFile = [&](const QString& title, const QString& filter, const QString& current) {
            asked << title << filter << current;
            return backup.fileName();
        };
        // The padded text reaches the folder hook trimmed, as "/var/x". The hook's trailing slash
        // is dropped, so both the field and extras.backPath hold "/tmp/backups".
        page.BackUpPathEdit->setText(QStringLiteral(" /var/x "));
        page.BackUpPathButton->click();
        QCOMPARE(page.BackUpPathEdit->text(), QStringLiteral("/tmp/backups"));
        QCOMPARE(extras.backPath, QStringLiteral("/tmp/backups"));
        // Restore with an empty file field disables Start until a chosen file exists.
        page.BackUpGroup->button(3)->click();
        QVERIFY(!page.StartButton->isEnabled());
        page.RestFileButton->click();
        QCOMPARE(page.RestFileEdit->text(), backup.fileName());
        QCOMPARE(extras.restFile, backup.fileName());
        QVERIFY(page.StartButton->isEnabled());
        // The file hook gets an empty current value because the restore field was still empty.
        QCOMPARE(asked, (QStringList{QStringLiteral("Вибір каталогу для BackUp"), QStringLiteral("/var/x"),
                                     QStringLiteral("Вибір файлу BackUp"),
                                     QStringLiteral("Файли BackUp (*.fbk);;Всі файли (*)"), QString()}));
        // A cancelled choice changes nothing.
        page.chooseFolder = [](const QString&, const QString&) { return QString(); };
        // The hook returns an empty string, which counts as a cancel, so the field keeps its
        // earlier folder.
        page.BackUpPathButton->click();
        QCOMPARE(page.BackUpPathEdit->text(), QStringLiteral("/tmp/backups"));
    }

    // One row for each database engine kind.
    void backupRestoreFromTheWindow_data() { FbTestEnv::addKindRows(); }
    void backupRestoreFromTheWindow() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        // Forty rows with blobs of 1000 to 1039 bytes give the backup real content; the same count
        // of 40 is checked after the restore.
        ConnectorFixtures::bringUpToDate(env.db());
        {
            FbTransaction w(env.db(), FbTransaction::ReadWrite);
            FbQuery q(w);
            for (int i = 0; i < 40; ++i)
                q.exec(QStringLiteral("INSERT INTO ZQC_IO_OUT (MO_OUT_STAT, MO_DATA) VALUES (0, ?)"),
                       {QByteArray(1000 + i, 'q')});
            w.commit();
        }
        // Closes the environment's own connection before the window's data module opens one.
        env.db().close();
        // The backup file is expected beside the database, with the extension replaced: for
        // example, /tmp/t/test.fdb gives /tmp/t/test.fbk.
        const QString fbk = QFileInfo(env.filePath()).path() + QLatin1Char('/') +
                            QFileInfo(env.filePath()).completeBaseName() + QStringLiteral(".fbk");
        // The destructor deletes the backup at scope exit, even when a failed check returns early.
        struct Remove {
            QString f;
            ~Remove() { QFile::remove(f); }
        } removeBackup{fbk};

        QTemporaryDir dir;
        const QString registryFile = dir.filePath(QStringLiteral("reg.ini"));
        const QString backupFolder = dir.filePath(QStringLiteral("backups"));
        storeLogin(registryFile, backupFolder);

        TZQDataBaseModule dm;
        ActivityLog log;
        connectWindowParts(env, dm, log, dir.path());
        // One Yes, for the run's confirmation question.
        ScriptedPrompt prompt({mrYes});
        {
            // The window lives in this inner scope, so its close has stored the folder before the
            // registry file is read again below.
            Registry registry(registryFile);
            TZQConnectFormMain::Services services;
            // Returns true and adds nothing, so the window starts with an empty setup store.
            services.loadCurrentOrganisation = [](TSystemDescription&) { return true; };
            TZQConnectFormMain w(dm, registry, log, prompt, services);
            QVERIFY(w.create());
            MaintenancePage* page = w.maintenancePage();
            QVERIFY(page);
            QCOMPARE(page->BackUpPathEdit->text(), backupFolder); // the stored value
            // Tab 1 is the maintenance tab, whose list item text is checked next.
            w.openBackstage(1);
            auto* tabs = w.findChild<QListWidget*>(QStringLiteral("BackstageTabs"));
            QCOMPARE(tabs->currentItem()->text(), QStringLiteral("Обслуговування бази даних"));
            QVERIFY(page->isVisibleTo(&w));

            // Option 2 selects the backup-restore run.
            page->BackUpGroup->button(2)->click();
            // While the run lets events through: the flag is set and a second click does nothing.
            bool sawCritical = false;
            // A 1 ms timer fires only while the run lets events through. Each tick that sees
            // isCritical clicks Start again, and that click must start nothing.
            QTimer probe;
            probe.setInterval(1);
            connect(&probe, &QTimer::timeout, this, [&] {
                if (w.controller().isCritical) {
                    sawCritical = true;
                    page->StartButtonClick();
                }
            });
            probe.start();
            // The click returns only after the whole run, so the checks that follow see its final
            // state.
            page->StartButton->click();
            probe.stop();

            // the confirmation alone: no error, no second run
            QVERIFY2(prompt.shown().size() == 1, qPrintable(prompt.shown().last().html + page->Memo->toPlainText()));
            QCOMPARE(prompt.shown()[0].html, QStringLiteral("<font size=\"2\">Бажаєте провести BackUp-Restore бази даних ") +
                                                 env.connectionString());
            QVERIFY(sawCritical);
            // The critical flag is cleared once the run ends.
            QVERIFY(!w.controller().isCritical);
            const QString protocol = page->Memo->toPlainText();
            // The protocol starts with its header: the run's name, the database and the backup
            // file path computed above.
            QVERIFY2(protocol.startsWith(QStringLiteral("BackUp/Restore\nБаза даних: ") + env.connectionString() +
                                         QStringLiteral("\nBackUp файл: ") + fbk),
                     qPrintable(protocol));
            QVERIFY(protocol.contains(QStringLiteral("\nШаг 3: Restore\n")));
            QVERIFY(w.LogMemo->toPlainText().contains(QStringLiteral("Шаг 3: Restore"))); // copied to the log
            // the run ends with its outcome, in the pane and in the log
            QVERIFY2(protocol.endsWith(QStringLiteral("\nBackUp-Restore БД проведено успішно")),
                     qPrintable(protocol));
            QVERIFY(w.LogMemo->toPlainText().contains(QStringLiteral("BackUp-Restore БД проведено успішно")));
            // After the restore the window is connected again and still holds all 40 rows.
            QVERIFY(dm.CDatabase.connected());
            QCOMPARE(rows(dm.CDatabase), 40);

            // The restore's file dialog opens at the backup just written,
            // whatever file the field named before.
            page->RestFileEdit->setText(dir.filePath(QStringLiteral("elsewhere/old.fbk")));
            page->BackUpGroup->button(3)->click();
            QString offered;
            page->chooseFile = [&](const QString&, const QString&, const QString& current) {
                offered = current;
                return QString();
            };
            // The hook returns an empty string, so the field keeps its text; only the offered path
            // is captured.
            page->RestFileButton->click();
            QCOMPARE(offered, fbk);

            // Changed after the run, so the close must store this new folder.
            page->BackUpPathEdit->setText(dir.filePath(QStringLiteral("other")));
            // Lets close() go through without a question; no answer remains queued.
            w.controller().isAutoClose = true;
            QVERIFY(w.close());
        }
        // The folder edit was stored at close and comes back.
        Registry registry(registryFile);
        // A fresh Registry on the same file shows what the close stored.
        QCOMPARE(RegistrySettings::readMainFormExtras(registry).backPath, dir.filePath(QStringLiteral("other")));
    }

    // The engine's service runs in a child process: a child that dies in the
    // middle of a validation is a failed run with its reason, and the window
    // keeps running with its connection and its log.
    void windowSurvivesADeadServiceProcess() {
        // Uses only the embedded engine kind, unlike the backup-restore test.
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        env.db().close();
        // "TGluZSAx" is "Line 1"; then the process dies as the engine may make it die.
        StandInServiceHelper standIn("echo 'L TGluZSAx'\nkill -SEGV $$");
        QTemporaryDir dir;
        const QString registryFile = dir.filePath(QStringLiteral("reg.ini"));
        // An empty folder writes the login alone.
        storeLogin(registryFile, {});
        TZQDataBaseModule dm;
        ActivityLog log;
        connectWindowParts(env, dm, log, dir.path());
        // Yes confirms the validation; OK dismisses the error message that follows.
        ScriptedPrompt prompt({mrYes, mrOk});
        Registry registry(registryFile);
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription&) { return true; };
        TZQConnectFormMain w(dm, registry, log, prompt, services);
        QVERIFY(w.create());
        MaintenancePage* page = w.maintenancePage();
        w.openBackstage(1);
        // Option 0 is the validation, which the error text names.
        page->BackUpGroup->button(0)->click();
        page->StartButton->click();

        QVERIFY2(prompt.shown().size() == 2, qPrintable(page->Memo->toPlainText()));
        // The second prompt is an error that names the signal.
        QCOMPARE(prompt.shown()[1].kind, MessageKind::Error);
        QVERIFY2(prompt.shown()[1].html.contains(
                     QStringLiteral("Рушій бази даних аварійно завершив роботу під час "
                                    "перевірки бази даних (сигнал SIGSEGV)")),
                 qPrintable(prompt.shown()[1].html));
        // The line printed before the crash still reaches the protocol pane.
        QVERIFY2(page->Memo->toPlainText().contains(QStringLiteral("Line 1")),
                 qPrintable(page->Memo->toPlainText()));
        QVERIFY(!w.controller().isCritical);
        QVERIFY(dm.CDatabase.connected());
        // No rows were inserted in this test; the query shows that the connection still works
        // after the crash.
        QCOMPARE(rows(dm.CDatabase), 0);
        // The log file is still the window's to write.
        log.AddLog(LogSeverity::Info, QStringLiteral("після обслуговування"));
        // Calls the writer's tick directly so the line is on disk without waiting for its timer.
        log.TimerLogTimer();
        QFile day(log.fileNameFor(QDate::currentDate()));
        QVERIFY(day.open(QIODevice::ReadOnly));
        QVERIFY(day.readAll().contains("після обслуговування"));
        w.controller().isAutoClose = true;
        QVERIFY(w.close());
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test; the _data slots supply
// the rows.
QTEST_MAIN(TestMaintenancePage)
#include "tst_maintenance_page.moc"
