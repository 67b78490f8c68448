/*
 * Drives the settings page and its organisations tab with simulated keystrokes and clicks, against
 * a connector database and a registry file kept in a fresh temporary folder for each test. Each
 * test builds a Fixture that connects the page to a ScriptedPrompt. The prompt's queued answers
 * close the page's message boxes, and its shown() list records each message's HTML and kind. The
 * main-window flags are plain fields of the fixture passed by pointer, so a test reads what the
 * page reports back straight from those fields. Results are checked at three levels: widget state,
 * the in-memory TSystemDescription store, and the database or registry file.
 */
#include <QtTest>

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SetUpUtils.h"
#include "config/SettingKeys.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "data/ui/ConnectionEditor.h"
#include "data/ui/OrganisationsPage.h"
#include "settings/ui/SettingsPage.h"
#include "support/ConnectorDatabase.h"
#include "support/ScriptedPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using SettingKeys::Key;

// The settings page driven like a user, on a real connector database.
class TestSettingsPage : public QObject {
    Q_OBJECT

    struct Fixture {
        // The key file, the registry file and the site folder all live here; as the first member
        // it is built before, and destroyed after, everything that uses its paths.
        QTemporaryDir dir;
        // Declared before rw because rw's initializer dereferences env, and members are built in
        // declaration order.
        std::unique_ptr<FbTestEnv> env = connectorDatabase1002();
        // The page gets this read-write transaction for its own writes; dbName checks results
        // through a separate transaction.
        FbTransaction rw{env->db(), FbTransaction::ReadWrite};
        TSystemDescription store;
        std::unique_ptr<Registry> registry;
        ScriptedPrompt prompt;
        // These five fields are what MainWindowFlags points at, and their starting values let a
        // test see whether the page changed them; for example, curCertLoad starts at 3 and is
        // expected to be -1 after the backstage popup.
        bool isCritical = false;
        int isUpdateStatus = -1;
        QString msCode;
        int curCertLoad = 3;
        bool isAutoClose = false;
        // Declared last so it is destroyed first, while the prompt, registry, store and
        // transaction it holds references to still exist.
        std::unique_ptr<SettingsPage> page;

        Fixture() {
            // Points SecretProtection at a key file inside the temporary folder before any value
            // can be protected or read back.
            SecretProtection::setKeyFilePath(dir.filePath(QStringLiteral("key")));
            registry = std::make_unique<Registry>(dir.filePath(QStringLiteral("ZQConnect.conf")));
            // The interface fonts must be in the store before the page is built; saveSettingsPage
            // relies on this when it expects a document font size of 9.
            RegistrySettings::loadInterfaceFonts(*registry, store);
            MainWindowFlags flags{&isCritical, &isUpdateStatus, &msCode, &curCertLoad, &isAutoClose};
            ConnectorSite site{dir.path(), FbTestEnv::sysdbaPassword(), false};
            page = std::make_unique<SettingsPage>(store, *registry, env->db(), rw, site, &prompt, flags);
            // The page is shown so that focus and key clicks reach its widgets.
            page->show();
        }
        OrganisationsPage* org() { return page->organisations(); }
        // Reads the name directly from ZQC_SET_MAIN in its own transaction, so the check goes by
        // the table and not by the page's grid. It returns "<missing>" when no row has the code,
        // which the delete step relies on.
        QString dbName(const QString& code) {
            FbTransaction tr(env->db());
            tr.start();
            FbQuery q(tr);
            q.prepare(QStringLiteral("Select MS_NAME From ZQC_SET_MAIN Where MS_CODE = ?"));
            q.bind(0, code);
            q.open();
            return q.next() ? q.asString(QStringLiteral("MS_NAME")) : QStringLiteral("<missing>");
        }
    };

    // Replaces a field's whole content the way a user would: select all, clear it with the Delete
    // key, then insert the new text in one step.
    static void retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->insert(text); // typed text beyond ASCII goes in as an input method would put it
    }

private slots:
    // Runs one organisation through its whole life: add, refused duplicate, rename and delete,
    // with the grid and the database checked after each step.
    void addThenEditLikeAUser() {
        Fixture f;
        f.page->RibbonApplicationMenuClick();
        OrganisationsPage* org = f.org();
        // The grid starts empty, and Add stays disabled until a TIN has been typed.
        QCOMPARE(org->EntGrid->rowCount(), 0);
        QCOMPARE(org->EntGrid->horizontalHeaderItem(1)->text(), QStringLiteral("Найменування"));
        QVERIFY(!org->AddEntButton->isEnabled());

        // The TIN and the name both contain an apostrophe, which must reach the grid and the
        // database unchanged.
        QTest::keyClicks(org->ZQ_HTIN, QStringLiteral("12'345"));
        QVERIFY(org->AddEntButton->isEnabled());
        QVERIFY(!org->SaveEntButton->isEnabled());
        QTest::keyClicks(org->ZQ_HNAME, QStringLiteral("O'Brien"));
        QVERIFY(!org->SaveEntButton->isEnabled()); // a new TIN can only be added
        // Each answer is queued before the click that opens the message, and each message adds
        // exactly one entry to shown().
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(org->AddEntButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().size(), 1);
        // The text is compared exactly, including the two spaces after "кодом" that the duplicate
        // message does not have.
        QCOMPARE(f.prompt.shown().last().html,
                 QStringLiteral("<font size=\"2\">Підприємство з кодом  12'345 внесено до переліку."));
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Information);
        QCOMPARE(org->EntGrid->rowCount(), 1);
        QCOMPARE(org->EntGrid->item(0, 0)->text(), QStringLiteral("12'345"));
        QCOMPARE(org->EntGrid->item(0, 1)->text(), QStringLiteral("O'Brien"));
        QVERIFY(!org->AddEntButton->isEnabled());
        QVERIFY(org->DelEntButton->isEnabled());
        QVERIFY(!f.isCritical);

        // the same TIN again: the message, nothing added
        f.prompt.addAnswer(mrOk);
        QTest::keyClicks(org->ZQ_HTIN, QString()); // no change
        // Typing an empty string gives no change event, so the handler is called directly to make
        // the page check the TIN again; the following click has to reach the duplicate check.
        org->ZQ_HTINPropertiesChange();
        QTest::mouseClick(org->AddEntButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().html,
                 QStringLiteral("<font size=\"2\">Підприємство з кодом 12'345 вже існує в переліку."));
        QCOMPARE(org->EntGrid->rowCount(), 1);

        // edit the name of the selected organisation and save it
        f.page->RibbonApplicationMenuClick();
        // The spaces around the name are expected to be trimmed: both the grid and the database
        // hold "Нова назва" without them.
        retype(org->ZQ_HNAME, QStringLiteral("  Нова назва  "));
        QVERIFY(org->SaveEntButton->isEnabled());
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(org->SaveEntButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().html,
                 QStringLiteral("<font size=\"2\">Записана інформація по підприємству."));
        QCOMPARE(org->EntGrid->item(0, 1)->text(), QStringLiteral("Нова назва"));
        QCOMPARE(f.dbName(QStringLiteral("12'345")), QStringLiteral("Нова назва"));

        // delete it after the question
        f.prompt.addAnswer(mrYes);
        QTest::mouseClick(org->DelEntButton, Qt::LeftButton);
        QCOMPARE(
            f.prompt.shown().last().html,
            QStringLiteral("<font size=\"2\">Бажаєте видалити з переліку підприємство <b>Нова назва</b>?"));
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Confirmation);
        QCOMPARE(org->EntGrid->rowCount(), 0);
        QCOMPARE(f.dbName(QStringLiteral("12'345")), QStringLiteral("<missing>"));
        QVERIFY(org->ZQ_HTIN->text().isEmpty());
        QVERIFY(!f.isCritical);
    }

    // Long names and addresses do not make a row taller: every row keeps
    // one line, the whole text is in the cell's tool tip.
    void organisationGridKeepsOneLinePerRow() {
        Fixture f;
        // A fixed, moderate size makes the long name and address wider than their columns.
        f.page->resize(700, 500);
        f.page->RibbonApplicationMenuClick();
        OrganisationsPage* org = f.org();
        const QString longName = QStringLiteral("Товариство з обмеженою відповідальністю \"Дуже довга назва "
                                                "підприємства, що не вміщується в один рядок таблиці\"");
        const QString longAddress =
            QStringLiteral("Україна, 01001, м. Київ, вулиця Хрещатик, будинок 1, офіс 101, "
                           "поверх 10, під'їзд 2");
        const QList<std::pair<QString, QString>> rows{{QStringLiteral("111"), QStringLiteral("ТОВ Коротка")},
                                                      {QStringLiteral("222"), longName}};
        for (const auto& [tin, name] : rows) {
            // The selection is set to no row before each entry, so each TIN is typed into an empty
            // field and not added to the end of the previous one.
            org->EntGridRowChanging(-1);
            QTest::keyClicks(org->ZQ_HTIN, tin);
            // As in retype, the Cyrillic text goes in through insert() and not through key clicks.
            org->ZQ_HNAME->insert(name);
            org->ZQ_HLOC->insert(longAddress);
            f.prompt.addAnswer(mrOk);
            QTest::mouseClick(org->AddEntButton, Qt::LeftButton);
        }
        QCOMPARE(org->EntGrid->rowCount(), 2);
        QVERIFY(!org->EntGrid->wordWrap());
        // A row counts as one line if it is less than twice the line spacing; with a spacing of 15
        // px, any row under 30 px passes.
        const int oneLine = org->EntGrid->fontMetrics().lineSpacing();
        for (int r = 0; r < 2; ++r)
            QVERIFY2(org->EntGrid->rowHeight(r) < 2 * oneLine,
                     qPrintable(QStringLiteral("row %1: %2 px").arg(r).arg(org->EntGrid->rowHeight(r))));
        // The short and long rows must have the same height, so no row is being sized to its
        // content.
        QCOMPARE(org->EntGrid->rowHeight(1), org->EntGrid->rowHeight(0));
        QCOMPARE(org->EntGrid->item(1, 1)->toolTip(), longName);
        QCOMPARE(org->EntGrid->item(1, 2)->toolTip(), longAddress);

        // a saved edit keeps the row one line and its tool tip current
        org->EntGrid->setCurrentCell(0, 0);
        retype(org->ZQ_HNAME, longName + QStringLiteral(" (змінена)"));
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(org->SaveEntButton, Qt::LeftButton);
        QCOMPARE(org->EntGrid->item(0, 1)->toolTip(), longName + QStringLiteral(" (змінена)"));
        QCOMPARE(org->EntGrid->rowHeight(0), org->EntGrid->rowHeight(1));
    }

    void saveSettingsPage() {
        Fixture f;
        f.page->RibbonApplicationMenuClick();
        // With no database name stored, the server field shows the connection string of the open
        // database.
        QCOMPARE(f.page->ServerA->text(), f.env->connectionString());
        QVERIFY(f.page->AutoUpBox->isChecked()); // -1: never saved
        QCOMPARE(f.page->FontSizeDoc->currentText(), QStringLiteral("9"));
        QCOMPARE(f.page->FontSizeDoc->count(), 17);

        // a blank TIN blocks the save
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(f.page->SaveSetUpButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().html,
                 QStringLiteral("<font size=\"2\">TIN підприємства повинен бути заповненим!"));
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Warning);
        // A refused save leaves the store without an organisation code item.
        QVERIFY(!f.store.ItemsByName(SettingKeys::name(Key::ZQR_MS_CODE)));

        // The backstage popup resets curCertLoad to -1 and, with a blank TIN, leaves a TIN error
        // on the organisations tab.
        f.page->RibbonBackstageViewPopup();
        QCOMPARE(f.curCertLoad, -1);
        QVERIFY(!f.org()->tinError().isEmpty());

        QTest::keyClicks(f.org()->ZQ_HTIN, QStringLiteral("777"));
        // The user name is expected to be stored as "abcdefghij": "  abcdefghijkl " is trimmed to
        // 12 characters and then cut to its first 10.
        QTest::keyClicks(f.org()->ZQ_USER, QStringLiteral("  abcdefghijkl "));
        QTest::keyClicks(f.page->ProxyPass, QStringLiteral("Typed-Proxy-Secret"));
        f.page->FontSizeList->setCurrentText(QStringLiteral("14"));
        // The spies are attached before the click so they count only the save's signals, one of
        // each.
        QSignalSpy broadcast(f.page.get(), &SettingsPage::broadcastInterfaceSettings);
        QSignalSpy close(f.page.get(), &SettingsPage::closeBackstageRequested);
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(f.page->SaveSetUpButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Information);
        QVERIFY(f.prompt.shown().last().html.startsWith(
            QStringLiteral("<font size=\"2\">Дані налагодження змінені.")));
        QCOMPARE(broadcast.size(), 1);
        QCOMPARE(close.size(), 1);
        QCOMPARE(f.msCode, QStringLiteral("777"));
        QCOMPARE(f.isUpdateStatus, 1);
        QCOMPARE(SettingKeys::getString(&f.store, Key::ZQR_MS_USER), QStringLiteral("abcdefghij"));
        QCOMPARE(SettingKeys::getString(&f.store, Key::ZQE_FontSizeList), QStringLiteral("14"));
        QCOMPARE(SettingKeys::getString(&f.store, Key::ZQC_ProxyPass), QStringLiteral("Typed-Proxy-Secret"));

        // The store keeps the proxy password readable, but the raw bytes of the registry file must
        // not contain it.
        QFile raw(f.registry->fileName());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("Typed-Proxy-Secret"));
        QCOMPARE(RegistrySettings::readConnectorFileDB(*f.registry), f.env->connectionString());

        // the closing reminder only with a blank TIN
        const auto shown = f.prompt.shown().size();
        f.page->RibbonBackstageViewCloseUp();
        QCOMPARE(f.prompt.shown().size(), shown);
        f.org()->ZQ_HTIN->clear();
        f.page->RibbonBackstageViewCloseUp();
        QCOMPARE(f.prompt.shown().size(), shown + 1);
        QVERIFY(f.prompt.shown().last().html.contains(QStringLiteral("<b>\"Портал трейдера\"</b>")));
    }

    // An address or proxy that cannot be right is refused with a clear line
    // and nothing is saved; put right, the page saves.
    void refusesSettingsThatCannotBeRight() {
        Fixture f;
        f.page->RibbonApplicationMenuClick();
        QTest::keyClicks(f.org()->ZQ_HTIN, QStringLiteral("777"));
        // Each case pairs a bad address or proxy with the line the warning must contain. The
        // second case has a valid address, so only its proxy, given with a scheme, is refused.
        const struct {
            QString address, proxy, line;
        } cases[] = {{QStringLiteral("portal.example/axis/services"), QString(),
                      QStringLiteral("Адреса сервісу порталу не є адресою http:// або https://")},
                     {QStringLiteral("http://portal.example/axis/services"), QStringLiteral("http://proxy:3128"),
                      QStringLiteral("Проксі-сервер має бути задано як хост або хост:порт")}};
        for (const auto& c : cases) {
            retype(f.page->ADRSerEdit, c.address);
            retype(f.page->ProxyServ, c.proxy);
            f.prompt.addAnswer(mrOk);
            QTest::mouseClick(f.page->SaveSetUpButton, Qt::LeftButton);
            QCOMPARE(f.prompt.shown().last().kind, MessageKind::Warning);
            QVERIFY2(f.prompt.shown().last().html.contains(c.line), qPrintable(f.prompt.shown().last().html));
            QVERIFY(f.prompt.shown().last().html.endsWith(QStringLiteral("<br>Налаштування не збережено.")));
            // The warning is also checked for being short, under 400 characters.
            QVERIFY(f.prompt.shown().last().html.size() < 400);
            QVERIFY(!f.store.ItemsByName(SettingKeys::name(Key::ZQR_MS_CODE)));
        }
        // The address field still holds the valid address from the last case, so fixing the proxy
        // alone lets the save go through.
        retype(f.page->ProxyServ, QStringLiteral("proxy.local:3128"));
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(f.page->SaveSetUpButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Information);
        QCOMPARE(SettingKeys::getString(&f.store, Key::ZQC_SRV_ADR), QStringLiteral("http://portal.example/axis/services"));
        QCOMPARE(SettingKeys::getString(&f.store, Key::ZQC_ProxyServ), QStringLiteral("proxy.local:3128"));
    }

    // The editor splits a connection string into server, port and path, and builds it again from
    // these parts. An empty path disables Test and Save, while an empty port is allowed and is
    // left out of the result.
    void serverEditorPanel() {
        Fixture f;
        ConnectionEditor* editor = f.page->ServerA;
        editor->setText(QStringLiteral("server1/3051:D:\\Base\\db.fd2"));
        // While the panel is closed, Save does nothing to the text.
        editor->SaveButtonClick(); // closed: nothing changes
        QCOMPARE(editor->text(), QStringLiteral("server1/3051:D:\\Base\\db.fd2"));
        editor->PropertiesInitPopup();
        QVERIFY(editor->isPanelOpen());
        QCOMPARE(editor->tServer->text(), QStringLiteral("server1"));
        QCOMPARE(editor->tPort->text(), QStringLiteral("3051"));
        QCOMPARE(editor->tPath->text(), QStringLiteral("D:\\Base\\db.fd2"));
        editor->tPath->clear();
        QVERIFY(!editor->TestButton->isEnabled());
        QVERIFY(!editor->SaveButton->isEnabled());
        QTest::keyClicks(editor->tPath, QStringLiteral("/srv/zq.fdb"));
        editor->tPort->clear();
        QVERIFY(editor->SaveButton->isEnabled());
        QTest::mouseClick(editor->SaveButton, Qt::LeftButton);
        QVERIFY(!editor->isPanelOpen());
        QCOMPARE(editor->text(), QStringLiteral("server1:/srv/zq.fdb"));

        // the settings page's test has no line of attached users
        editor->setText(f.env->connectionString());
        editor->PropertiesInitPopup();
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        QCOMPARE(f.prompt.shown().last().kind, MessageKind::Information);
        QVERIFY(f.prompt.shown().last().html.contains(QStringLiteral("ODS бази даних: 12.0<br>")));
        QVERIFY(!f.prompt.shown().last().html.contains(QStringLiteral("Користувачів")));
    }

    // Back from another database to the program folder's own: the save
    // removes the stored name, so the next start opens the default again.
    void switchBackToTheDefaultDatabase() {
        Fixture f;
        // Another database name is stored before the page opens, so the page starts from it.
        RegistrySettings::writeConnectorFileDB(*f.registry, QStringLiteral("server1:/srv/other.fdb"));
        f.page->RibbonApplicationMenuClick();
        QCOMPARE(f.page->ServerA->text(), QStringLiteral("server1:/srv/other.fdb"));
        QTest::keyClicks(f.org()->ZQ_HTIN, QStringLiteral("777"));
        // The default name is computed from the same folder; the password is left empty because
        // only the name is needed.
        const QString defaultDatabase = ConnectorSite{f.dir.path(), {}, false}.defaultDatabaseName();
        f.page->ServerA->setText(defaultDatabase);
        f.prompt.addAnswer(mrOk);
        QTest::mouseClick(f.page->SaveSetUpButton, Qt::LeftButton);
        QVERIFY(f.prompt.shown().last().html.startsWith(
            QStringLiteral("<font size=\"2\">Дані налагодження змінені.")));
        // Saving the default removes the ZQConnectFileDB value instead of writing the default name
        // into it.
        QVERIFY(!f.registry->valueExists(QString(), QStringLiteral("ZQConnectFileDB")));
        // the page shows what now applies: the open database, no stored name
        f.page->RibbonApplicationMenuClick();
        QCOMPARE(f.page->ServerA->text(), f.env->connectionString());
        // A second Registry opened on the same file also finds no stored name.
        Registry reread(f.registry->fileName());
        QVERIFY(RegistrySettings::readConnectorFileDB(reread).isEmpty());
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
