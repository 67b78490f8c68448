/*
 * Tests the "Пошта" settings tab through real widgets: its captions and limits, the service
 * presets, the connection test against loopback mail servers and a silent TCP server, and
 * per-organisation settings surviving a restart. Each test builds a Run, which loads fonts, the
 * current organisation and its mail settings from a registry file in a folder and then opens a
 * SettingsPage on the shared test database. A second Run on the same folder reads what the first
 * saved, which is how a restart is simulated. Dialogs go to a ScriptedPrompt, so every expected
 * message needs an answer queued first, and the shown messages are checked afterwards.
 */
#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/OrganisationRegister.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbTransaction.h"
#include "data/ui/OrganisationsPage.h"
#include "log/ActivityLog.h"
#include "mail/MailSettings.h"
#include "mail/ui/MailTab.h"
#include "settings/ui/SettingsPage.h"
#include "support/ConnectorDatabase.h"
#include "support/MailPeers.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

using SettingKeys::Key;

// The "Пошта" tab on the settings page, driven like a user: presets, the
// connection test against loopback mail servers, and the settings kept per
// organisation across a restart.
class TestMailTab : public QObject {
    Q_OBJECT

    // The settings page of one run of the program on a connector database.
    struct Run {
        // The store, the registry, the prompt and the flag fields below are all referenced by the
        // page built last.
        TSystemDescription store;
        std::unique_ptr<Registry> registry;
        ScriptedPrompt prompt;
        bool isCritical = false;
        // Starts at −1; its address goes with the other flags into MainWindowFlags.
        int isUpdateStatus = -1;
        QString msCode;
        int curCertLoad = 0;
        bool isAutoClose = false;
        // One read-write transaction for the whole run, used both by the organisation lookup and
        // by the page.
        std::unique_ptr<FbTransaction> rw;
        // Declared last so it is destroyed first, while the transaction, prompt, registry and
        // store it refers to are still alive.
        std::unique_ptr<SettingsPage> page;

        Run(FbDatabase& db, const QString& folder) {
            // The registry file lies in the run's folder, so a later Run on the same folder sees
            // everything saved here.
            registry = std::make_unique<Registry>(QDir(folder).filePath(QStringLiteral("ZQConnect.conf")));
            rw = std::make_unique<FbTransaction>(db, FbTransaction::ReadWrite);
            // start-up: fonts, the current organisation, its mail settings
            RegistrySettings::loadInterfaceFonts(*registry, store);
            // Fills msCode with the current organisation's code; the next line loads mail settings
            // for that code, so this order is required.
            OrganisationRegister(*rw).LoadCurrentOrganisation(store, msCode);
            MailSettingsStore::loadIntoStore(*registry, store, msCode);
            // The page receives the addresses of these fields, which is why they live in the
            // struct for as long as the page does.
            MainWindowFlags flags{&isCritical, &isUpdateStatus, &msCode, &curCertLoad, &isAutoClose};
            ConnectorSite site{folder, FbTestEnv::sysdbaPassword(), false};
            page = std::make_unique<SettingsPage>(store, *registry, db, *rw, site, &prompt, flags);
            page->show();
            page->RibbonApplicationMenuClick();
        }
        MailTab* mail() const { return page->mail(); }
        OrganisationsPage* org() const { return page->organisations(); }
        void save() {
            // Saving shows a message, so the OK answer is queued before the click to give the
            // scripted prompt something to return.
            prompt.addAnswer(mrOk);
            QTest::mouseClick(page->SaveSetUpButton, Qt::LeftButton);
        }
    };

    QTemporaryDir m_dir;
    std::unique_ptr<FbTestEnv> m_env;

    // Replaces the whole text as a user would: select-all and Delete empty the field, then the new
    // text arrives as one committed input-method string.
    static void type(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // typed as an input method puts it (key clicks carry Latin-1 only)
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    }

    // Adds an organisation in its own read-write transaction; the check on changed fails the test
    // if the register made no change for this code.
    void addOrganisation(const QString& tin, const QString& name, const QString& address) {
        FbTransaction tr(m_env->db(), FbTransaction::ReadWrite);
        Organisation o;
        o.code = tin;
        o.name = name;
        o.address = address;
        QVERIFY(OrganisationRegister(tr).add(o).changed);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Set before any settings are written, so the key file behind stored passwords lies inside
        // the temporary folder.
        SecretProtection::setKeyFilePath(m_dir.filePath(QStringLiteral("key")));
        m_env = connectorDatabase1002();
        // Added first; later tests expect each fresh Run to find 11111111 as the current
        // organisation.
        addOrganisation(QStringLiteral("11111111"), QStringLiteral("ТОВ \"Перше\""), QStringLiteral("м. Львів"));
        addOrganisation(QStringLiteral("22222222"), QStringLiteral("ФОП Друге"), QStringLiteral("м. Одеса"));
    }
    void cleanupTestCase() { m_env.reset(); }

    void tabAsTheUserSeesIt() {
        QTemporaryDir dir;
        Run run(m_env->db(), dir.path());
        MailTab* tab = run.mail();
        QStringList labels;
        // Gathers every label's text; each expected caption must match one exactly, including the
        // double space in the incoming-protocol caption.
        for (QLabel* l : tab->findChildren<QLabel*>()) labels << l->text();
        for (const char* text : {"E-Mail", "Вхідна пошта  протокол", "Вихідна пошта протокол", "Порт", "Хост",
                                 "Користувач", "Пароль"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        QCOMPARE(tab->MS_EMAIL_BOX->toolTip(),
                 QStringLiteral("Адреса електронної пошти організації (поштова скринька) для обміну інформації с ДФС"));
        // All five plain text fields limit input to 200 characters; the two password fields are
        // checked for masked echo instead.
        for (QLineEdit* e : {tab->MS_EMAIL_BOX, tab->MS_EMAIL_IN_HOST, tab->MS_EMAIL_IN_USER, tab->MS_EMAIL_OUT_HOST,
                             tab->MS_EMAIL_OUT_USER})
            QCOMPARE(e->maxLength(), 200);
        QCOMPARE(tab->MS_EMAIL_IN_PASS->echoMode(), QLineEdit::Password);
        QCOMPARE(tab->MS_EMAIL_OUT_PASS->echoMode(), QLineEdit::Password);
        QCOMPARE(tab->MS_EMAIL_IN_PROT->itemText(0), QStringLiteral("POP3"));
        QCOMPARE(tab->MS_EMAIL_IN_PROT->itemText(1), QStringLiteral("IMAP"));
        QCOMPARE(tab->MS_EMAIL_OUT_PROT->count(), 1);
        QCOMPARE(tab->EMailAuto->text(), QStringLiteral("Автоматична обробка пошти"));
        QCOMPARE(tab->EMailMSGDel->text(), QStringLiteral("Видаляти повідомлення з поштової скриньки"));
        QCOMPARE(tab->TestEmailButton->text(), QStringLiteral("Перевірити налагодження"));
        QCOMPARE(tab->cxButton2->text(), QStringLiteral("Встановити параметри для сервісу:"));
        QCOMPARE(tab->cxButton2->menu(), tab->ServisPopupMenu);
        QStringList items;
        // Separators become "-" and actions "text|tooltip", so one list comparison checks the
        // menu's order, captions and tooltips.
        for (QAction* a : tab->ServisPopupMenu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + QLatin1Char('|') + a->toolTip());
        QCOMPARE(items, QStringList({QStringLiteral("ukr.net (POP3)|ukr.net (POP3)"),
                                     QStringLiteral("ukr.net (IMAP)|ukr.net (IMAP)"), QStringLiteral("-"),
                                     QStringLiteral("gmail.com (POP3)|gmail.com (POP3)"),
                                     QStringLiteral("gmail.com (IMAP)|gmail.com (IMAP)")}));
        // The mailbox validator accepts any text, so typing there is never rejected.
        QVERIFY(tab->MS_EMAIL_BOXPropertiesValidate(QStringLiteral("anything at all")));
    }

    void presetFromTheMenu() {
        QTemporaryDir dir;
        Run run(m_env->db(), dir.path());
        MailTab* tab = run.mail();
        type(tab->MS_EMAIL_BOX, QStringLiteral("  petro @old.example"));
        type(tab->MS_EMAIL_IN_PASS, QStringLiteral("in-pass"));
        type(tab->MS_EMAIL_OUT_PASS, QStringLiteral("out-pass"));
        tab->ServisGMailIMAPButton->trigger();
        QCOMPARE(tab->MS_EMAIL_BOX->text(), QStringLiteral("petro@gmail.com"));
        QCOMPARE(tab->MS_EMAIL_IN_PROT->currentText(), QStringLiteral("IMAP"));
        QCOMPARE(tab->MS_EMAIL_IN_HOST->text(), QStringLiteral("imap.gmail.com"));
        QCOMPARE(tab->MS_EMAIL_IN_PORT->text(), QStringLiteral("993"));
        QVERIFY(tab->MS_EMAIL_IN_SSL->isChecked());
        QCOMPARE(tab->MS_EMAIL_IN_USER->text(), QStringLiteral("petro@gmail.com"));
        QCOMPARE(tab->MS_EMAIL_OUT_HOST->text(), QStringLiteral("smtp.gmail.com"));
        QCOMPARE(tab->MS_EMAIL_OUT_PORT->text(), QStringLiteral("465"));
        QVERIFY(tab->MS_EMAIL_OUT_SSL->isChecked());
        QCOMPARE(tab->MS_EMAIL_OUT_USER->text(), QStringLiteral("petro@gmail.com"));
        // Presets leave the typed passwords untouched.
        QCOMPARE(tab->MS_EMAIL_IN_PASS->text(), QStringLiteral("in-pass"));
        QCOMPARE(tab->MS_EMAIL_OUT_PASS->text(), QStringLiteral("out-pass"));
        // A second preset rebuilds the address from the same local part and resets protocol, port
        // and SSL to the ukr.net POP3 values.
        tab->ServisUkrButton->trigger();
        QCOMPARE(tab->MS_EMAIL_BOX->text(), QStringLiteral("petro@ukr.net"));
        QCOMPARE(tab->MS_EMAIL_IN_PROT->currentText(), QStringLiteral("POP3"));
        QCOMPARE(tab->MS_EMAIL_IN_PORT->text(), QStringLiteral("110"));
        QVERIFY(!tab->MS_EMAIL_IN_SSL->isChecked());
    }

    void connectionTestAgainstLoopbackServers() {
        QString why;
        // Skips rather than fails when the local Dovecot or SMTP helper cannot run; why says which
        // one.
        if (!DovecotPeer::available(&why) || !SmtpPeer::available(&why)) QSKIP(qPrintable(why));
        QTemporaryDir dir;
        QString error;
        TestCertificates certs;
        QVERIFY2(certs.create(dir.path(), &error), qPrintable(error));
        DovecotPeer dovecot;
        // The incoming result below reports 3 messages in INBOX, matching the 3 given here.
        QVERIFY2(dovecot.start(dir.filePath(QStringLiteral("dovecot")), certs.certFile, certs.keyFile, 3, &error),
                 qPrintable(error));
        SmtpPeer smtp;
        QVERIFY2(smtp.start(dir.filePath(QStringLiteral("smtp")), certs.certFile, certs.keyFile, true, &error),
                 qPrintable(error));

        Run run(m_env->db(), dir.path());
        MailTab* tab = run.mail();
        MailTransferOptions options;
        options.caFile = certs.caFile;
        options.connectTimeoutMs = 10000;
        options.totalTimeoutMs = 30000;
        // The test CA is trusted, the listed ports are mapped to the ports the loopback servers
        // really use, and the time limits are generous so a slow machine does not fail.
        options.portMap = {{993, dovecot.imapsPort}, {25, smtp.port}};
        tab->setTransferOptions(options);
        tab->setRecipient(QStringLiteral("check@zqtest.localhost"));
        run.page->tabs()->setCurrentWidget(tab);
        type(tab->MS_EMAIL_BOX, QStringLiteral("office@zqtest.localhost"));
        // Index 1 is IMAP, per the item order checked in tabAsTheUserSeesIt.
        tab->MS_EMAIL_IN_PROT->setCurrentIndex(1);
        type(tab->MS_EMAIL_IN_HOST, QStringLiteral("127.0.0.1"));
        type(tab->MS_EMAIL_IN_PORT, QStringLiteral("143"));
        tab->MS_EMAIL_IN_SSL->setChecked(true);
        type(tab->MS_EMAIL_IN_USER, DovecotPeer::user());
        type(tab->MS_EMAIL_IN_PASS, DovecotPeer::password());
        type(tab->MS_EMAIL_OUT_HOST, QStringLiteral("127.0.0.1"));
        type(tab->MS_EMAIL_OUT_PORT, QStringLiteral("465"));
        tab->MS_EMAIL_OUT_SSL->setChecked(true);
        type(tab->MS_EMAIL_OUT_USER, SmtpPeer::user());
        type(tab->MS_EMAIL_OUT_PASS, SmtpPeer::password());

        // Two answers: one for the incoming result dialog, one for the outgoing one.
        run.prompt.addAnswer(mrOk);
        run.prompt.addAnswer(mrOk);
        QSignalSpy finished(tab, &MailTab::testFinished);
        // the window keeps working while the servers are asked
        int ticks = 0;
        QTimer ticker;
        // The timer fires only while the event loop keeps running, so ticks > 0 afterwards proves
        // the test did not block the window.
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);
        QTest::mouseClick(tab->TestEmailButton, Qt::LeftButton);
        QVERIFY(tab->isTestRunning());
        QVERIFY(!tab->TestEmailButton->isEnabled());
        // While the test runs, a wait cursor is the application's override cursor; afterwards no
        // override remains.
        QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                 Qt::WaitCursor);
        QTest::mouseClick(tab->TestEmailButton, Qt::LeftButton); // a second click starts nothing
        QVERIFY(finished.wait(60000));
        QVERIFY(ticks > 0);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(tab->TestEmailButton->isEnabled());

        const auto& shown = run.prompt.shown();
        // Exactly two dialogs, so the ignored second click added none.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].html, QStringLiteral("<font size=\"2\">Тестування вхідної пошти проведено успішно.<br>В "
                                               "поштовій скринці (INBOX) знаходиться 3 повідомлень."));
        QCOMPARE(shown[0].kind, MessageKind::Information);
        QCOMPARE(shown[1].html, QStringLiteral("<font size=\"2\">Тестування вихідної пошти проведено успішно."));
        QCOMPARE(shown[1].kind, MessageKind::Information);
        QCOMPARE(shown[1].buttons, Buttons(MessageButton::Ok));

        // The SMTP helper is asked for the mails it received; one is expected here, and the later
        // call expects two.
        const QList<QJsonObject> got = smtp.messages(1);
        QCOMPARE(got.size(), 1);
        // The mail arrived over TLS, from the typed mailbox.
        QVERIFY(got[0].value(QStringLiteral("tls")).toBool());
        QCOMPARE(got[0].value(QStringLiteral("headers")).toObject().value(QStringLiteral("From")).toString(),
                 QStringLiteral("office@zqtest.localhost"));
        const QString text = got[0].value(QStringLiteral("parts")).toArray()[0].toObject().value(QStringLiteral("text")).toString();
        // Four CRLF-separated lines: a heading with a variable tail, then the code, name and
        // address of the current organisation 11111111.
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith(QStringLiteral("Тестування налагодження пошти ")));
        QCOMPARE(lines[1], QStringLiteral("Код: 11111111"));
        QCOMPARE(lines[2], QStringLiteral("Назва: ТОВ \"Перше\""));
        QCOMPARE(lines[3], QStringLiteral("Адреса: м. Львів"));

        // a failing incoming test is still followed by the outgoing one
        type(tab->MS_EMAIL_IN_PASS, QStringLiteral("wrong"));
        // Again one answer per dialog: the incoming error and the outgoing result.
        run.prompt.addAnswer(mrOk);
        run.prompt.addAnswer(mrOk);
        QTest::mouseClick(tab->TestEmailButton, Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        QCOMPARE(shown.size(), 4);
        QVERIFY2(shown[2].html.startsWith(QStringLiteral("<font size=\"2\">При тестуванні вхідної пошти виникла "
                                                         "помилка!<br>Детальний опис помилки: ")),
                 qPrintable(shown[2].html));
        // The server's own reason is passed on in the error details.
        QVERIFY(shown[2].html.contains(QStringLiteral("AUTHENTICATIONFAILED")));
        QCOMPARE(shown[2].kind, MessageKind::Error);
        QCOMPARE(shown[3].html, QStringLiteral("<font size=\"2\">Тестування вихідної пошти проведено успішно."));
        // The outgoing part ran even though the incoming one failed, so the helper now holds a
        // second mail.
        QCOMPARE(smtp.messages(2).size(), 2);
    }

    // A server that accepts and never says a word (no greeting): the tab
    // says what it tries and for how long, "Скасувати" ends the test at once
    // without a dialog, and a time-out says why before the outgoing part.
    void silentServerShowsProgressAndCancels() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Sockets are kept so the connections stay open and silent; because both parts point at
        // this one server, held.size() also counts every connection the tab has made.
        QList<QTcpSocket*> held; // accepted and never answered
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection()) held << socket;
        });
        const QString port = QString::number(silent.serverPort());

        QTemporaryDir dir;
        Run run(m_env->db(), dir.path());
        MailTab* tab = run.mail();
        run.page->tabs()->setCurrentWidget(tab);
        type(tab->MS_EMAIL_BOX, QStringLiteral("office@zqtest.localhost"));
        tab->MS_EMAIL_IN_PROT->setCurrentIndex(0);
        // Incoming and outgoing hosts and ports all point to the silent server, both without SSL.
        for (QLineEdit* host : {tab->MS_EMAIL_IN_HOST, tab->MS_EMAIL_OUT_HOST}) type(host, QStringLiteral("127.0.0.1"));
        for (QLineEdit* edit : {tab->MS_EMAIL_IN_PORT, tab->MS_EMAIL_OUT_PORT}) type(edit, port);
        tab->MS_EMAIL_IN_SSL->setChecked(false);
        tab->MS_EMAIL_OUT_SSL->setChecked(false);
        type(tab->MS_EMAIL_IN_USER, QStringLiteral("reader"));
        type(tab->MS_EMAIL_OUT_USER, QStringLiteral("sender"));
        type(tab->MS_EMAIL_OUT_PASS, QStringLiteral("secret"));
        // The cancel button is hidden while no test runs.
        QVERIFY(!tab->CancelTestButton->isVisible());
        QSignalSpy finished(tab, &MailTab::testFinished);

        // 1. cancelled while the incoming server keeps silent
        MailTransferOptions options;
        // Two-minute limits, so within the waits below only the cancel button can end this part.
        options.connectTimeoutMs = 120000;
        options.totalTimeoutMs = 120000;
        tab->setTransferOptions(options);
        QTest::mouseClick(tab->TestEmailButton, Qt::LeftButton);
        QVERIFY(tab->isTestRunning());
        QVERIFY(!tab->TestEmailButton->isEnabled());
        QVERIFY(tab->CancelTestButton->isVisible() && tab->CancelTestButton->isEnabled());
        QCOMPARE(tab->CancelTestButton->text(), QStringLiteral("Скасувати"));
        // The status names the protocol, address, port and user of the part in progress, followed
        // by its time limit in seconds.
        QVERIFY2(tab->TestStatus->text().startsWith(QStringLiteral("Вхідна пошта: POP3, 127.0.0.1:") + port +
                                                     QStringLiteral(", користувач reader")),
                 qPrintable(tab->TestStatus->text()));
        QVERIFY(tab->TestStatus->text().contains(QStringLiteral("не довше 120 с")));
        // One connection means the incoming part has reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, 10000);
        // the waited seconds count up while the window works
        QTRY_VERIFY_WITH_TIMEOUT(tab->TestStatus->text().contains(QStringLiteral("триває 1 с")), 5000);
        QTest::mouseClick(tab->CancelTestButton, Qt::LeftButton);
        QVERIFY(finished.wait(10000)); // far below the 120 s of the time-out
        QVERIFY(!tab->isTestRunning());
        // Cancelling shows no dialog; the status instead ends with a cancel note.
        QVERIFY(run.prompt.shown().isEmpty());
        QVERIFY2(tab->TestStatus->text().endsWith(QStringLiteral("перевірку скасовано.")),
                 qPrintable(tab->TestStatus->text()));
        QVERIFY(tab->TestEmailButton->isEnabled());
        QVERIFY(!tab->CancelTestButton->isVisible());
        QVERIFY(!QApplication::overrideCursor());
        // A short wait: had the outgoing part started, it would have opened a second connection.
        QTest::qWait(300);
        QCOMPARE(held.size(), 1); // the outgoing part did not follow

        // 2. the incoming part times out and says why; the outgoing one is
        //    cancelled while it waits
        options.connectTimeoutMs = 1000;
        options.totalTimeoutMs = 120000;
        tab->setTransferOptions(options);
        run.prompt.addAnswer(mrOk);
        QTest::mouseClick(tab->TestEmailButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(run.prompt.shown().size(), 1, 15000);
        QVERIFY2(run.prompt.shown()[0].html.startsWith(QStringLiteral(
                     "<font size=\"2\">При тестуванні вхідної пошти виникла помилка!<br>Детальний опис помилки: ")),
                 qPrintable(run.prompt.shown()[0].html));
        QTRY_VERIFY_WITH_TIMEOUT(tab->TestStatus->text().startsWith(QStringLiteral("Вихідна пошта: SMTP, 127.0.0.1:") +
                                                                   port + QStringLiteral(", користувач sender")),
                                 5000);
        // Three connections: the first part's, this round's incoming one and now the outgoing one.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 3, 10000);
        QTest::mouseClick(tab->CancelTestButton, Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        // Cancelling the outgoing part adds no dialog: only the incoming error was shown.
        QCOMPARE(run.prompt.shown().size(), 1);
        QVERIFY(tab->TestStatus->text().startsWith(QStringLiteral("Вихідна пошта: SMTP")));
        QVERIFY(tab->TestStatus->text().endsWith(QStringLiteral("перевірку скасовано.")));
        QVERIFY(tab->TestEmailButton->isEnabled());
        qDeleteAll(held);
    }

    void settingsKeptPerOrganisationAcrossRestart() {
        QTemporaryDir dir;
        // The settings saved for the first organisation, compared again after the restart.
        MailSettings first;
        {
            Run run(m_env->db(), dir.path());
            // A fresh folder holds no registry file, so the first organisation is current with
            // empty mail settings.
            QCOMPARE(run.msCode, QStringLiteral("11111111"));
            MailTab* tab = run.mail();
            QVERIFY(tab->MS_EMAIL_BOX->text().isEmpty());
            type(tab->MS_EMAIL_BOX, QStringLiteral("first"));
            tab->ServisUkrIMAPButton->trigger();
            type(tab->MS_EMAIL_IN_PASS, QStringLiteral("перший-in"));
            type(tab->MS_EMAIL_OUT_PASS, QStringLiteral("перший-out"));
            // Read from the tab before saving; after the save the store must hold the same
            // settings.
            first = tab->settings();
            run.save();
            QCOMPARE(run.prompt.shown().last().kind, MessageKind::Information);
            QCOMPARE(MailSettingsStore::fromStore(run.store), first);

            // the second organisation: its own (still empty) settings
            run.org()->EntGrid->setCurrentCell(1, 0);
            QCOMPARE(run.org()->ZQ_HTIN->text(), QStringLiteral("22222222"));
            QVERIFY(tab->MS_EMAIL_BOX->text().isEmpty());
            QVERIFY(tab->MS_EMAIL_IN_PASS->text().isEmpty());
            // back to the first: what was saved for it
            run.org()->EntGrid->setCurrentCell(0, 0);
            QCOMPARE(tab->settings(), first);
            // edits stay when the organisation changes before saving
            run.org()->EntGrid->setCurrentCell(1, 0);
            type(tab->MS_EMAIL_BOX, QStringLiteral("second"));
            // Applies the gmail preset through its click handler; the incoming port 995 it sets is
            // checked after the restart.
            tab->ServisGMailButtonClick();
            run.org()->EntGrid->setCurrentCell(0, 0);
            // Leaving the second row and coming back must keep its unsaved edits.
            run.org()->EntGrid->setCurrentCell(1, 0);
            QCOMPARE(tab->MS_EMAIL_BOX->text(), QStringLiteral("second@gmail.com"));
            run.save();
            // Saving with the second row selected makes that organisation current in msCode.
            QCOMPARE(run.msCode, QStringLiteral("22222222"));
            QCOMPARE(MailSettingsStore::fromStore(run.store).mailBox, QStringLiteral("second@gmail.com"));
        }
        // the file holds no password in the clear
        QFile conf(QDir(dir.path()).filePath(QStringLiteral("ZQConnect.conf")));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        // The UTF-8 bytes of the first organisation's password prefix must not appear anywhere in
        // the file.
        QVERIFY(!conf.readAll().contains(QStringLiteral("перший").toUtf8()));

        // a restart: the first organisation is current again, with its settings
        Run again(m_env->db(), dir.path());
        // After the restart the first organisation is current again, and its settings come back in
        // both the store and the tab, passwords included.
        QCOMPARE(again.msCode, QStringLiteral("11111111"));
        QCOMPARE(MailSettingsStore::fromStore(again.store), first);
        QCOMPARE(again.mail()->settings(), first);
        QCOMPARE(again.mail()->MS_EMAIL_IN_PASS->text(), QStringLiteral("перший-in"));
        // The second organisation's saved gmail settings are still there.
        again.org()->EntGrid->setCurrentCell(1, 0);
        QCOMPARE(again.mail()->MS_EMAIL_BOX->text(), QStringLiteral("second@gmail.com"));
        QCOMPARE(again.mail()->MS_EMAIL_IN_PORT->text(), QStringLiteral("995"));
    }
    // The program's own start: the current organisation's stored mail
    // settings reach the store and the tab.
    void mainWindowStartLoadsThem() {
        QTemporaryDir dir;
        // Settings for both organisations are written straight into the registry, then synced to
        // the file before the main window reads them.
        Registry registry(dir.filePath(QStringLiteral("ZQConnect.conf")));
        MailSettings stored;
        stored.mailBox = QStringLiteral("start@zqtest.localhost");
        stored.inProtocol = MailSettings::Imap;
        stored.inHost = QStringLiteral("imap.zqtest.localhost");
        stored.inPort = 993;
        stored.inSsl = true;
        stored.inPassword = QStringLiteral("старт");
        stored.outPort = 587;
        MailSettingsStore::save(registry, QStringLiteral("11111111"), stored);
        MailSettingsStore::save(registry, QStringLiteral("22222222"), MailSettings());
        QVERIFY(registry.sync());

        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(m_env->connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        dm.CDatabase.open();
        ActivityLog log;
        log.setFolder(dir.path());
        // Resets the global start-up values so that nothing set by earlier tests carries over.
        startupValues() = StartupValues{};
        ScriptedPrompt prompt;
        {
            // The window lives in its own scope, so it is destroyed before the log timer stops and
            // the database closes.
            TZQConnectFormMain window(dm, registry, log, prompt, {});
            QVERIFY(window.create());
            // create() alone must already put the current organisation's stored settings into the
            // controller's store.
            QCOMPARE(MailSettingsStore::fromStore(window.controller().store()), stored);
            // Opens the backstage view; the settings page's mail tab must then show the same
            // settings, with the stored password in its field.
            window.openBackstage(0, 3);
            QCOMPARE(window.settingsPage()->mail()->settings(), stored);
            QCOMPARE(window.settingsPage()->mail()->MS_EMAIL_IN_PASS->text(), QStringLiteral("старт"));
        }
        log.stopTimer();
        dm.CDatabase.close();
    }
};

QTEST_MAIN(TestMailTab)
#include "tst_mail_tab.moc"
