/*
 * Follows the settings through the real main window: values written to a registry file are shown
 * at first show, saved through the settings page unchanged or edited, written back on exit and
 * shown again after a restart. init builds, for each test, a fresh temporary folder, an embedded
 * database with one organisation whose TIN matches the stored organisation code, a database
 * module, an activity log and the stored registry values; cleanup takes them down in a fixed
 * order. startWindow waits for the log's loading line before a test touches the page. save clicks
 * the save button and expects exactly one Information message. The proxy password is stored
 * protected and compared only after unprotecting it.
 */
#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/DeploymentSettings.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "log/ActivityLog.h"
#include "mail/ui/MailTab.h"
#include "settings/ui/SettingsPage.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using SettingKeys::Key;
namespace N = RegistryNames;

namespace {
// Used both for the organisation added in init and for the stored MainCode, so the window finds a
// matching organisation at start.
const QString kTin = QStringLiteral("30000001");
const QString kProxyPassword = QStringLiteral("Pr0xy-Pa55");

// A stored value: subkey, name, text as written (ProxyPass unprotected).
struct Stored {
    // The registry subkey the value is written under.
    QLatin1String group;
    QLatin1String name;
    QString value;
};

// Non-default values in every place the settings page and the close write.
// "Tahoma" and "Verdana" are not installed on the test machine: the page
// must keep them as stored.
QList<Stored> storedValues(const QString& database) {
    // The database name is a parameter because the connection string exists only after init has
    // built the environment.
    return {
        {N::Root, N::ConnectorFileDB, database},
        {N::AppFont, QLatin1String("FontDoc"), QStringLiteral("Tahoma")},
        {N::AppFont, QLatin1String("FontSizeDoc"), QStringLiteral("11")},
        {N::AppFont, QLatin1String("FontTree"), QStringLiteral("DejaVu Sans")},
        {N::AppFont, QLatin1String("FontSizeTree"), QStringLiteral("14")},
        {N::AppFont, QLatin1String("FontList"), QStringLiteral("DejaVu Serif")},
        {N::AppFont, QLatin1String("FontSizeList"), QStringLiteral("8")},
        {N::AppFont, QLatin1String("FontGoods"), QStringLiteral("Verdana")},
        {N::AppFont, QLatin1String("FontSizeGoods"), QStringLiteral("16")},
        {N::AppFont, QLatin1String("FontTest"), QStringLiteral("DejaVu Sans Mono")},
        {N::AppFont, QLatin1String("FontSizeTest"), QStringLiteral("10")},
        {N::AppFont, QLatin1String("EMailAuto"), QStringLiteral("1")},
        {N::AppFont, QLatin1String("EMailMSGDel"), QStringLiteral("0")},
        {N::MainForm, N::ServADR, QStringLiteral("http://127.0.0.1:18080/axis/services")},
        {N::MainForm, N::ServNewM, QStringLiteral("1")},
        {N::MainForm, N::ProxyServ, QStringLiteral("proxy.example.test")},
        {N::MainForm, N::ProxyPort, QStringLiteral("3128")},
        {N::MainForm, N::ProxyUser, QStringLiteral("proxy-user")},
        {N::MainForm, N::ProxyPass, kProxyPassword},
        {N::MainForm, N::WaitSplash, QStringLiteral("0")},
        {N::MainForm, N::AutoVis, QStringLiteral("1")},
        {N::MainForm, N::MainUser, QStringLiteral("operator7")},
        {N::MainForm, N::MainCode, kTin},
        {N::MainForm, N::BackPath, QStringLiteral("/var/backups/zq")},
        {N::MainForm, N::RestFile, QStringLiteral("/var/backups/zq/last.fbk")},
    };
}

// Unprotects the proxy password so that every row of the table can be compared as plain text.
QString readStored(const Registry& reg, const Stored& s) {
    const QString raw = reg.readString(s.group, s.name);
    if (s.name == N::ProxyPass) return SecretProtection::unprotect(raw, SecretProtection::ProxyPassForm);
    return raw;
}

// Mail values the store holds after an earlier save in this session (they
// live only in the store until the mail tab persists them).
QList<std::pair<Key, QVariant>> mailValues() {
    // These go into the store directly after the first show; the test checks that a page save
    // keeps every one of them. The inbound protocol 1 is expected to show as "IMAP".
    return {{Key::ZQR_MS_EMAIL_BOX, QStringLiteral("office@example.test")},
            {Key::ZQR_MS_EMAIL_IN_PROT, 1},
            {Key::ZQR_MS_EMAIL_IN_HOST, QStringLiteral("imap.example.test")},
            {Key::ZQR_MS_EMAIL_IN_PORT, 993},
            {Key::ZQR_MS_EMAIL_IN_SSL, 1},
            {Key::ZQR_MS_EMAIL_IN_USER, QStringLiteral("in-user")},
            {Key::ZQR_MS_EMAIL_IN_PASS, QStringLiteral("in-pass")},
            {Key::ZQR_MS_EMAIL_OUT_PROT, 0},
            {Key::ZQR_MS_EMAIL_OUT_HOST, QStringLiteral("smtp.example.test")},
            {Key::ZQR_MS_EMAIL_OUT_PORT, 587},
            {Key::ZQR_MS_EMAIL_OUT_SSL, 0},
            {Key::ZQR_MS_EMAIL_OUT_USER, QStringLiteral("out-user")},
            {Key::ZQR_MS_EMAIL_OUT_PASS, QStringLiteral("out-pass")}};
}
} // namespace

// The user's path through the settings page on the real main window:
// stored values -> first show -> page -> "Записати" -> close -> restart.
class TestSettingsRoundTrip : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The fixture objects are released in cleanup in the order log, module, environment, folder.
    std::unique_ptr<FbTestEnv> m_env;
    std::unique_ptr<TZQDataBaseModule> m_dm;
    std::unique_ptr<ActivityLog> m_log;

    QString registryFile() const { return m_dir->filePath(QStringLiteral("ZQConnect.conf")); }

    // WaitSplash and AutoVis are written as integers, the proxy password in protected form, and
    // all other values as strings; the final sync must succeed so the window reads them from the
    // file.
    void writeStoredValues() {
        Registry reg(registryFile());
        for (const Stored& s : storedValues(m_env->connectionString())) {
            if (s.name == N::WaitSplash || s.name == N::AutoVis)
                reg.writeInteger(s.group, s.name, s.value.toInt());
            else if (s.name == N::ProxyPass)
                reg.writeString(s.group, s.name, SecretProtection::protect(s.value));
            else
                reg.writeString(s.group, s.name, s.value);
        }
        QVERIFY(reg.sync());
    }

    // A window as the program makes it, shown until its first show has run.
    std::unique_ptr<TZQConnectFormMain> startWindow(Registry& reg, UserPrompt& prompt) {
        // The site uses the temporary folder and the embedded database's administrator password.
        TZQConnectFormMain::Services services;
        services.site = ConnectorSite{m_dir->path(), FbTestEnv::sysdbaPassword(), false};
        auto w = std::make_unique<TZQConnectFormMain>(*m_dm, reg, *m_log, prompt, services);
        // Returns nullptr if creation fails or if the loading line does not appear within 10
        // seconds; callers check the result with QVERIFY.
        if (!w->create()) return nullptr;
        w->show();
        // The window counts as started once the log memo shows the "Завантаження" line.
        if (!QTest::qWaitFor(
                [&w] { return w->LogMemo->toPlainText().contains(QStringLiteral("Завантаження")); }, 10000))
            return nullptr;
        QTest::qWait(50); // the rest of the first show
        return w;
    }

    // Counts the messages before the click so it can check that the save adds exactly one.
    static void save(SettingsPage* page, ScriptedPrompt& prompt) {
        const auto before = prompt.shown().size();
        prompt.addAnswer(mrOk);
        QTest::mouseClick(page->SaveSetUpButton, Qt::LeftButton);
        QCOMPARE(prompt.shown().size(), before + 1);
        QCOMPARE(prompt.shown().last().kind, MessageKind::Information);
    }

private slots:
    // Runs before each test, so every test starts from the same stored values and an untouched
    // database.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        SecretProtection::setKeyFilePath(m_dir->filePath(QStringLiteral("key")));
        m_env = std::make_unique<FbTestEnv>(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(m_env->db());
        ConnectorFixtures::addOrganisation(m_env->db(), kTin, QStringLiteral("ТОВ Сталь"),
                                           QStringLiteral("portal"), QStringLiteral("secret"));
        // The environment's own handle is closed before the database module opens the same
        // database.
        m_env->db().close();
        m_dm = std::make_unique<TZQDataBaseModule>();
        m_dm->CDatabase.setDatabaseName(m_env->connectionString());
        m_dm->CDatabase.setParams(FbTestEnv::sysdbaParams());
        m_dm->CDatabase.open();
        m_log = std::make_unique<ActivityLog>();
        m_log->setFolder(m_dir->path());
        // Resets the global startup values so that nothing from an earlier test carries over.
        startupValues() = StartupValues{};
        writeStoredValues();
    }
    // The folder is removed last because the log, the database and the registry files are inside
    // it.
    void cleanup() {
        m_log.reset();
        m_dm.reset();
        m_env.reset();
        m_dir.reset();
    }

    void saveWithoutEditsKeepsEveryValue() {
        // This test depends on "Tahoma" being absent: the page must keep a stored font even when
        // it is not installed.
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Tahoma")));
        const QList<Stored> table = storedValues(m_env->connectionString());
        {
            Registry reg(registryFile());
            ScriptedPrompt prompt;
            auto w = startWindow(reg, prompt);
            QVERIFY(w);
            // The mail values are added after the first show and before the page opens, as if an
            // earlier save had put them there.
            for (const auto& [key, value] : mailValues())
                SettingKeys::add(w->controller().store(), key, value);
            w->openBackstage(0);
            SettingsPage* page = w->settingsPage();
            // Every control shows its stored value before the user can save.
            QCOMPARE(page->ADRSerEdit->text(), QStringLiteral("http://127.0.0.1:18080/axis/services"));
            QVERIFY(page->NewCheckBox->isChecked());
            QCOMPARE(page->ProxyServ->text(), QStringLiteral("proxy.example.test"));
            QCOMPARE(page->ProxyPort->text(), QStringLiteral("3128"));
            QCOMPARE(page->ProxyUser->text(), QStringLiteral("proxy-user"));
            QCOMPARE(page->ProxyPass->text(), kProxyPassword);
            QCOMPARE(page->FontDoc->currentText(), QStringLiteral("Tahoma"));
            QCOMPARE(page->FontSizeDoc->currentText(), QStringLiteral("11"));
            QCOMPARE(page->FontGoods->currentText(), QStringLiteral("Verdana"));
            QCOMPARE(page->FontTree->currentText(), QStringLiteral("DejaVu Sans"));
            QVERIFY(page->mail()->EMailAuto->isChecked());
            QVERIFY(!page->mail()->EMailMSGDel->isChecked());
            QCOMPARE(page->mail()->MS_EMAIL_IN_PROT->currentText(), QStringLiteral("IMAP"));
            QCOMPARE(page->mail()->MS_EMAIL_IN_PORT->text(), QStringLiteral("993"));
            QVERIFY(page->mail()->MS_EMAIL_IN_SSL->isChecked());
            QCOMPARE(page->mail()->MS_EMAIL_OUT_HOST->text(), QStringLiteral("smtp.example.test"));
            QCOMPARE(page->mail()->MS_EMAIL_OUT_PASS->text(), QStringLiteral("out-pass"));

            // A successful save also closes the backstage.
            save(page, prompt);
            QVERIFY(!w->isBackstageOpen());
            const TSystemDescription& store = w->controller().store();
            for (const auto& [key, value] : mailValues())
                QCOMPARE(SettingKeys::getString(&store, key), value.toString());
            QCOMPARE(SettingKeys::getString(&store, Key::ZQC_SRV_ADR),
                     QStringLiteral("http://127.0.0.1:18080/axis/services"));
            QCOMPARE(SettingKeys::getString(&store, Key::ZQC_STR_NEW), QStringLiteral("1"));
            QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("Tahoma"));
            // Exit writes the remaining values and must show no message; the registry object is
            // released at the end of the block.
            w->ExitClick();
            QVERIFY(!w->isVisible());
            QCOMPARE(prompt.shown().size(), 1); // only the save's information
        }
        // A new Registry reads back what was written to the file.
        Registry after(registryFile());
        for (const Stored& s : table)
            QVERIFY2(readStored(after, s) == s.value,
                     qPrintable(QStringLiteral("%1/%2: %3").arg(s.group, s.name, readStored(after, s))));

        // The next start shows the same values.
        ScriptedPrompt prompt;
        // The restart uses the Registry that read the file back, so it starts from what was
        // written to disk.
        auto w = startWindow(after, prompt);
        QVERIFY(w);
        w->openBackstage(0);
        QCOMPARE(w->settingsPage()->ADRSerEdit->text(),
                 QStringLiteral("http://127.0.0.1:18080/axis/services"));
        QVERIFY(w->settingsPage()->NewCheckBox->isChecked());
        QCOMPARE(w->settingsPage()->ProxyPass->text(), kProxyPassword);
        QCOMPARE(w->settingsPage()->FontDoc->currentText(), QStringLiteral("Tahoma"));
    }

    // Edits are saved; a font picked by the user replaces the stored one; a
    // blanked service address means the default portal address at once.
    void editsAndBlankAddress() {
        Registry reg(registryFile());
        ScriptedPrompt prompt;
        auto w = startWindow(reg, prompt);
        QVERIFY(w);
        w->openBackstage(0);
        SettingsPage* page = w->settingsPage();
        // A blank address is expected to be replaced in the store at save time by the deployment's
        // portal address, which must not be empty.
        page->ADRSerEdit->clear();
        page->NewCheckBox->setChecked(false);
        page->ProxyPort->setText(QStringLiteral("8080"));
        // The test needs "DejaVu Sans" to be installed; selecting it must replace the stored
        // "Tahoma".
        const int dejaVu = page->FontDoc->findText(QStringLiteral("DejaVu Sans"));
        QVERIFY(dejaVu >= 0);
        page->FontDoc->setCurrentIndex(dejaVu);
        save(page, prompt);
        const QString portal = DeploymentSettings::current().portalAddress();
        QVERIFY(!portal.isEmpty());
        const TSystemDescription& store = w->controller().store();
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_SRV_ADR), portal);
        QCOMPARE(SettingKeys::getString(&store, Key::ZQC_STR_NEW), QStringLiteral("0"));
        QCOMPARE(SettingKeys::getString(&store, Key::ZQE_FontDoc), QStringLiteral("DejaVu Sans"));
        // The font and the proxy port are on disk already after the save, while the service
        // address and the new-mode flag are checked only after exit.
        QCOMPARE(reg.readString(N::AppFont, QLatin1String("FontDoc")), QStringLiteral("DejaVu Sans"));
        QCOMPARE(reg.readString(N::MainForm, N::ProxyPort), QStringLiteral("8080"));
        w->ExitClick();
        QCOMPARE(reg.readString(N::MainForm, N::ServADR), portal);
        QCOMPARE(reg.readString(N::MainForm, N::ServNewM), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestSettingsRoundTrip)
#include "tst_settings_round_trip.moc"
