/*
 * Tests the online-service windows against a loopback HTTP server whose routes each test sets: the
 * proxy dialog TfrmTarvoPassword, the news window TfrmTarvoViewNews, and the connect command and
 * news message of TZQConnectFormMain. init() gives every test a fresh temporary folder, a
 * listening server and a new registry stored in that folder; cleanup() releases them with the
 * folder last. Blocking calls open modal windows, which a ModalHandler answers from a 20 ms timer.
 * ScriptedPrompt replies to questions with answers given at construction and records them, while
 * WidgetUserPrompt shows real message forms. Main-window tests first call makeRig() for an
 * embedded database with schema, then makeWindow() for a window wired to it and to the server.
 */
#include <QtTest>

#include "app/ui/TZQConnectFormMain.h"
#include "base/StartupValues.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "host/DocumentRegistry.h"
#include "host/HostLinks.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "online/OnlineProxy.h"
#include "online/OnlineService.h"
#include "online/ui/OnlineCommands.h"
#include "online/ui/OnlineHtmlView.h"
#include "online/ui/TfrmTarvoPassword.h"
#include "online/ui/TfrmTarvoViewNews.h"
#include "support/FbTestEnv.h"
#include "support/LoopbackPort.h"
#include "support/OnlineTestServer.h"
#include "support/ScriptedPrompt.h"
#include "widgets/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <functional>
#include <memory>

using SettingKeys::Key;

namespace {
// Path of the services list: tests route it, make it hang, or count the requests made to it.
const QByteArray kDirectoryPath = "/pls/ZQOffice/ZQPrograms.AllServises";

// Answers the modal windows that open while a call runs: every tick hands
// the active modal window to `handle` (at most `limit` windows).
class ModalHandler : public QObject {
public:
    // The timer starts at once but fires only while an event loop runs, such as inside a modal
    // window or a blocking call. It stops when the handler goes out of scope, which is why tests
    // put handlers in their own blocks.
    ModalHandler(std::function<void(QWidget*)> handle, int limit = 20) : m_handle(std::move(handle)), m_limit(limit) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // Each window is handed over once: m_last skips it on later ticks while it stays
            // active, and after `limit` windows nothing more is handled.
            if (!modal || modal == m_last || m_handled >= m_limit) return;
            m_last = modal;
            ++m_handled;
            m_handle(modal);
        });
        m_timer.start(20);
    }
    int handled() const { return m_handled; }

private:
    QTimer m_timer;
    std::function<void(QWidget*)> m_handle;
    // The QPointer turns null when the last window is destroyed, so a new window created at the
    // same address is not mistaken for it.
    QPointer<QWidget> m_last;
    int m_handled = 0;
    int m_limit;
};

// The services list names the News and NewsText actions under `base`, so both lead back to the
// same test server. The text is converted to cp1251 to match the encoding its prolog declares.
QByteArray directoryXml(const QString& base) {
    return cp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><error/>"
                                 "<SERVICE name=\"News\"><ACTION>%1/news</ACTION></SERVICE>"
                                 "<SERVICE name=\"NewsText\"><ACTION>%1/newstext</ACTION></SERVICE></ROOT>")
                      .arg(base));
}

// Three news items with SHOWSTARTUP 0, 1 and 2. mainWindowConnectsAndShowsNews expects "Ніколи"
// never to be shown, "Один раз" to be shown once even across a restart, and "Завжди" to be shown
// every time.
QByteArray newsXml() {
    return cp1251(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><ERROR/>"
        "<NEWS><NEWSID>1</NEWSID><NEWSTITLE>Ніколи</NEWSTITLE><SHOWSTARTUP>0</SHOWSTARTUP></NEWS>"
        "<NEWS><NEWSID>2</NEWSID><NEWSTITLE>Один раз</NEWSTITLE><SHOWSTARTUP>1</SHOWSTARTUP></NEWS>"
        "<NEWS><NEWSID>3</NEWSID><NEWSTITLE>Завжди</NEWSTITLE><SHOWSTARTUP>2</SHOWSTARTUP></NEWS></ROOT>"));
}
} // namespace

// The online service's windows: the proxy dialog, the news window and the
// connect command and news message of the main window, against a loopback
// HTTP server.
class TestOnlineWindows : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created per test in init() and released in cleanup().
    std::unique_ptr<OnlineTestServer> m_server;
    std::unique_ptr<Registry> m_registry;

    // Routes a full connect: the services list, the news list, and a news page whose content type
    // declares windows-1251.
    void serveAll() {
        m_server->setRoute(kDirectoryPath, directoryXml(m_server->baseUrl()));
        m_server->setRoute("/news", newsXml());
        m_server->setRoute("/newstext", cp1251(QStringLiteral("<html><body><p>Текст новини</p></body></html>")), 200,
                           "text/html; charset=windows-1251");
    }

    // The main window on an embedded connector database.
    struct MainWindowRig {
        std::unique_ptr<FbTestEnv> env;
        std::unique_ptr<TZQDataBaseModule> dm;
        std::unique_ptr<ActivityLog> log;
    };
    // Built only by tests that need the main window; cleanup() resets it first.
    std::unique_ptr<MainWindowRig> m_rig;

    // Needs init() to have run, since the activity log writes into the test's temporary folder.
    void makeRig() {
        m_rig = std::make_unique<MainWindowRig>();
        m_rig->env = std::make_unique<FbTestEnv>(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        {
            // A ZQC_UP_DB row for application ZQC with DB_VER_HI 1 and DB_VER_LO 2 is committed
            // before the window reads the database.
            FbTransaction tr(m_rig->env->db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',1,2)"));
            tr.commit();
        }
        // The setup connection is closed before TZQDataBaseModule opens the same database through
        // the connection string with the sysdba parameters.
        m_rig->env->db().close();
        m_rig->dm = std::make_unique<TZQDataBaseModule>();
        m_rig->dm->CDatabase.setDatabaseName(m_rig->env->connectionString());
        m_rig->dm->CDatabase.setParams(FbTestEnv::sysdbaParams());
        m_rig->dm->CDatabase.open();
        m_rig->log = std::make_unique<ActivityLog>();
        m_rig->log->setFolder(m_dir->path());
    }

    // Returns nullptr when create() fails, and every caller checks it with QVERIFY(w). The
    // organisation loader fills the store with a code and a name and returns false. The online
    // service is then pointed at the test server with a 5-second timeout before the window shows.
    std::unique_ptr<TZQConnectFormMain> makeWindow(UserPrompt& prompt) {
        TZQConnectFormMain::Services services;
        services.loadCurrentOrganisation = [](TSystemDescription& store) {
            SettingKeys::add(store, Key::ZQR_MS_CODE, QStringLiteral("12345678"));
            SettingKeys::add(store, Key::ZQR_MS_NAME, QStringLiteral("ТОВ \"Тест\""));
            return false;
        };
        auto w = std::make_unique<TZQConnectFormMain>(*m_rig->dm, *m_registry, *m_rig->log, prompt, services);
        if (!w->create()) return nullptr;
        w->online().service().setMakerWebServer(m_server->baseUrl());
        w->online().service().setTimeout(5000);
        w->show();
        return w;
    }

    // Finds the connect action by object name; the result is null when no action has that name.
    QAction* connectButton(TZQConnectFormMain& w) {
        return w.findChild<QAction*>(QStringLiteral("TarvoInitLargeButton"));
    }

    // Sends 0x0C3E and answers the news windows by closing them; their titles.
    QStringList showNews() {
        QStringList titles;
        // Closes each window it is given; news windows also add their title and must show the
        // route's text.
        ModalHandler handler([&titles](QWidget* modal) {
            if (auto* news = qobject_cast<TfrmTarvoViewNews*>(modal)) {
                titles << news->windowTitle();
                QVERIFY(news->HtmlViewer->toPlainText().contains(QStringLiteral("Текст новини")));
            }
            modal->close();
        });
        // The titles are complete when sendHostMessage returns, because the news windows are modal
        // and are closed inside that call.
        sendHostMessage(HostMsg::ShowNews);
        return titles;
    }

private slots:
    // An empty system proxy source keeps the machine's proxy settings out of every request in
    // these tests.
    void initTestCase() { OnlineProxy::setSystemProxySource([] { return QString(); }); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // Protected secrets use a key file inside the fresh folder, so no test inherits another
        // test's key.
        SecretProtection::setKeyFilePath(m_dir->filePath(QStringLiteral("key")));
        m_server = std::make_unique<OnlineTestServer>();
        QVERIFY(m_server->listen());
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        // startupValues() is shared state; resetting it keeps one test's values out of the next.
        startupValues() = StartupValues{};
    }
    // Released in reverse order of creation, with the folder last because the registry file, the
    // key file and the log live in it.
    void cleanup() {
        m_rig.reset();
        m_registry.reset();
        m_server.reset();
        m_dir.reset();
    }

    void proxyDialogLayoutAndKeys() {
        bool noTarvo = false, connected = false;
        RegistrySettings::MainFormExtras values;
        OnlineService service(noTarvo, connected, values, *m_registry);
        ScriptedPrompt prompt;
        TfrmTarvoPassword dialog(service, prompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Вхід в систему"));
        QCOMPARE(dialog.width(), 540);
        QCOMPARE(dialog.HtmlText->text(),
                 QStringLiteral("<B>Підключення до мережевого сервісу WWW ZQOffice</B><br>Задайте адресу проксі "
                                "сервера та порт, користувача та пароль для підключення до мережевого сервісу WWW "
                                "ZQOffice "));
        QCOMPARE(dialog.TarvoNo->text(), QStringLiteral("Не використовувати мережевий сервіс"));
        QCOMPARE(dialog.TestButton->text(), QStringLiteral("Тест "));
        QCOMPARE(dialog.CancelButton->text(), QStringLiteral("Відміна"));
        QCOMPARE(dialog.OkButton->text(), QStringLiteral("Приєднання"));
        QCOMPARE(dialog.Password->echoMode(), QLineEdit::Password);
        QStringList labels;
        for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
        for (const char* text : {"Проксі/порт", "Користувач", "Пароль"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);

        // Each key case sets whether OK is enabled and the expected result. A result of -1 means
        // the key answered nothing and the dialog stays open.
        struct Key {
            int key;
            bool okEnabled;
            int result;
        };
        for (const Key& k : {Key{Qt::Key_Escape, true, QDialog::Rejected}, Key{Qt::Key_Return, true, QDialog::Accepted},
                             Key{Qt::Key_Return, false, -1}}) {
            dialog.OkButton->setEnabled(k.okEnabled);
            // Set to -1 before each key, so a result left over from the previous case cannot pass.
            dialog.setResult(-1);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.ServerI->setFocus();
            QTest::keyClick(dialog.ServerI, Qt::Key(k.key));
            // Escape rejects, Return accepts through the enabled OK button, and Return with OK
            // disabled does nothing.
            QCOMPARE(dialog.result(), k.result);
            QCOMPARE(dialog.isVisible(), k.result == -1);
            dialog.hide();
        }
    }

    // Stored values → dialog → confirmation → stored at close → read again.
    void proxyDialogRoundTrip() {
        RegistrySettings::MainFormExtras stored;
        stored.tarvoProxy = QStringLiteral("proxy.local");
        stored.tarvoProxyPort = QStringLiteral("3128");
        stored.tarvoProxyUser = QStringLiteral("ivan");
        stored.tarvoProxyPass = QStringLiteral("Пароль1");
        RegistrySettings::writeMainFormExtras(*m_registry, stored);
        m_registry->sync();

        RegistrySettings::MainFormExtras values = RegistrySettings::readMainFormExtras(*m_registry);
        bool connected = false;
        // The dialog's edits land in `values`, which is written back to the registry below.
        OnlineService service(values.isNoTarvo, connected, values, *m_registry);
        ScriptedPrompt prompt;
        QStringList shown;
        ModalHandler handler([&shown](QWidget* modal) {
            auto* d = qobject_cast<TfrmTarvoPassword*>(modal);
            QVERIFY(d);
            // Records what the dialog shows, then enters values with stray spaces and a
            // non-numeric port.
            shown << d->ServerI->text() << d->ProxyPort->text() << d->User_Name->text() << d->Password->text();
            d->ServerI->setText(QStringLiteral("  new.local "));
            d->ProxyPort->setText(QStringLiteral("x8"));
            d->User_Name->setText(QStringLiteral(" petro"));
            d->Password->setText(QStringLiteral("Новий "));
            d->OkButton->click();
        });
        // The OK click makes runTarvoProxyDialog return true.
        QVERIFY(runTarvoProxyDialog(service, prompt, nullptr));
        QCOMPARE(shown, (QStringList{QStringLiteral("proxy.local"), QStringLiteral("3128"), QStringLiteral("ivan"),
                                     QStringLiteral("Пароль1")}));
        RegistrySettings::writeMainFormExtras(*m_registry, values);
        m_registry->sync();
        QFile file(m_registry->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // The new password must not appear in plain text in the file, and the stored entry must
        // carry the protection mark.
        QVERIFY(!raw.contains(QStringLiteral("Новий").toUtf8()));
        QVERIFY(SecretProtection::isProtected(m_registry->readString(QStringLiteral("ZQConnectMainForm"),
                                                                     QStringLiteral("TarvoProxyPass"))));

        // A second Registry on the same file reads the values back the way a restarted program
        // would.
        Registry restarted(m_registry->fileName());
        const RegistrySettings::MainFormExtras again = RegistrySettings::readMainFormExtras(restarted);
        // Spaces are trimmed, and the non-numeric port "x8" comes back as "80".
        QCOMPARE(again.tarvoProxy, QStringLiteral("new.local"));
        QCOMPARE(again.tarvoProxyPort, QStringLiteral("80"));
        QCOMPARE(again.tarvoProxyUser, QStringLiteral("petro"));
        QCOMPARE(again.tarvoProxyPass, QStringLiteral("Новий"));
    }

    // The dialog's test against a server that never answers: it says what it
    // waits for, its button cancels it, and a cancelled test shows no dialog.
    void testButtonCancelsAHangingTest() {
        OnlineTestServer::Route hang;
        hang.hang = true;
        // With `hang` set, the server takes the request and never answers.
        m_server->setRoute("/ruser/updateslist.htm", hang);
        bool noTarvo = false, connected = false;
        RegistrySettings::MainFormExtras values;
        OnlineService service(noTarvo, connected, values, *m_registry);
        service.setMakerWebServer(m_server->baseUrl());
        ScriptedPrompt prompt;
        TfrmTarvoPassword dialog(service, prompt);
        dialog.show();
        QString buttonWhileWaiting, statusWhileWaiting;
        // Fires inside the loop that the first click starts, half a second in. It records the
        // button and status text while the test waits, then clicks again to cancel.
        QTimer::singleShot(500, &dialog, [&] {
            buttonWhileWaiting = dialog.TestButton->text();
            statusWhileWaiting = dialog.TestStatus->isVisible() ? dialog.TestStatus->text() : QString();
            dialog.TestButton->click();
        });
        dialog.TestButton->click(); // returns once the test ended
        QCOMPARE(buttonWhileWaiting, QStringLiteral("Скасувати"));
        QVERIFY2(statusWhileWaiting.contains(m_server->baseUrl() + QStringLiteral("/ruser/updateslist.htm")),
                 qPrintable(statusWhileWaiting));
        QVERIFY(statusWhileWaiting.contains(QStringLiteral("не довше 30 с")));
        // A cancelled test shows no message at all, and only one request reached the server.
        QVERIFY(prompt.shown().isEmpty());
        QCOMPARE(dialog.TestStatus->text(), QStringLiteral("Тест скасовано."));
        QCOMPARE(dialog.TestButton->text(), QStringLiteral("Тест "));
        // busy() being false shows the request was ended, not left running.
        QVERIFY(!dialog.http().busy());
        QCOMPARE(m_server->count("/ruser/updateslist.htm"), 1);
    }

    // A 200 with a body passes; an empty 200 page and a 404 both count as failures.
    void testButtonShowsTheOutcome_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("page served") << 200 << QByteArray("<html>list</html>") << true;
        QTest::newRow("empty page") << 200 << QByteArray() << false;
        QTest::newRow("not found") << 404 << QByteArray("missing") << false;
    }
    void testButtonShowsTheOutcome() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        m_server->setRoute("/ruser/updateslist.htm", body, status, "text/html");
        bool noTarvo = false, connected = false;
        RegistrySettings::MainFormExtras values;
        OnlineService service(noTarvo, connected, values, *m_registry);
        service.setMakerWebServer(m_server->baseUrl());
        // The prompt is given mrOk to answer the single message the test produces.
        ScriptedPrompt prompt({mrOk});
        TfrmTarvoPassword dialog(service, prompt);
        // The test finishes inside click(), so its message is already in prompt.shown() when
        // click() returns.
        dialog.TestButton->click();
        QCOMPARE(prompt.shown().size(), 1);
        const ScriptedPrompt::Shown& shown = prompt.shown().first();
        if (ok) {
            QCOMPARE(shown.html, QStringLiteral("<font size=\"2\">Тест приєднання до WWW ZQOffice проведен успішно."));
            QCOMPARE(shown.kind, MessageKind::Information);
        } else {
            QVERIFY2(shown.html.startsWith(QStringLiteral(
                         "<font size=\"2\">Помилка приєднання до WWW ZQOffice.<br>Детальна інформація:<br>")),
                     qPrintable(shown.html));
            // The fixed prefix is 78 characters long, so more than 80 means the details part is
            // not empty.
            QVERIFY(shown.html.size() > 80);
            QCOMPARE(shown.kind, MessageKind::Error);
        }
        QCOMPARE(m_server->count("/ruser/updateslist.htm"), 1);
    }

    void newsWindowShowsThePage() {
        m_server->setRoute("/newstext",
                           cp1251(QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                 "charset=windows-1251\"></head><body><p>Зміни до кодексу</p>"
                                                 "<img src=\"img/Doc_16.gif\"><img src=\"%1/pic/photo.png\"></body>"
                                                 "</html>")
                                      .arg(m_server->baseUrl())),
                           200, "text/html");
        // The page has a relative image and an absolute image on the test server; only the
        // absolute one has a route.
        m_server->setRoute("/pic/photo.png", OnlineService::builtInImage(QStringLiteral("IMG_16")), 200, "image/png");
        bool noTarvo = false, connected = true;
        RegistrySettings::MainFormExtras values;
        OnlineService service(noTarvo, connected, values, *m_registry);
        // Pictures come only from the maker's server, which serves the news too.
        service.setMakerWebServer(m_server->baseUrl());
        TSystemDescription store;
        SettingKeys::add(store, Key::ZQE_FontDoc, QStringLiteral("DejaVu Serif"));
        // A font size that is not a number falls back to 9 points, as checked below.
        SettingKeys::add(store, Key::ZQE_FontSizeDoc, QStringLiteral("не число"));
        const QUrl address(m_server->baseUrl() + QStringLiteral("/newstext?NewsID=5"));
        {
            TfrmTarvoViewNews window(service, *m_registry, store, QStringLiteral("Новина дня"), address);
            QCOMPARE(window.windowTitle(), QStringLiteral("Новина дня"));
            QCOMPARE(window.HtmlViewer->font().family(), QStringLiteral("DejaVu Serif"));
            QCOMPARE(window.HtmlViewer->font().pointSize(), 9);
            window.loadNews();
            QVERIFY(window.HtmlViewer->toPlainText().contains(QStringLiteral("Зміни до кодексу")));
            window.resize(500, 400);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The built-in image needs no request; the web image is fetched once.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->count("/pic/photo.png"), 1, 5000);
            QCOMPARE(window.HtmlViewer->webImageRequests().size(), 1);
            // The first request is the page itself: its target keeps the query, Referer is the
            // page's own address, and Accept-Charset prefers windows-1251.
            const OnlineTestServer::Request& page = m_server->requests().first();
            QCOMPARE(page.target, QByteArray("/newstext?NewsID=5"));
            QCOMPARE(page.header("Referer"), address.toEncoded());
            QCOMPARE(page.header("Accept-Charset"), QByteArray("windows-1251,utf-8;q=0.7,*;q=0.7"));
            // Closing saves the window geometry under "TarvoNews" in the registry.
            window.close();
        }
        QVERIFY(!m_registry->restoreGeometry(QStringLiteral("TarvoNews")).isEmpty());
        {
            // A new window reads that geometry back, restoring 500×400, and an empty title gives
            // the default "Новини".
            TfrmTarvoViewNews again(service, *m_registry, store, QString(), address);
            QCOMPARE(again.windowTitle(), QStringLiteral("Новини"));
            QCOMPARE(again.size(), QSize(500, 400));
        }
    }

    // A 500 answer still has its body shown as the page, so the server's own error text reaches
    // the viewer.
    void newsWindowShowsTheServersErrorText() {
        m_server->setRoute("/newstext", cp1251(QStringLiteral("<html><body>Новину не знайдено</body></html>")), 500,
                           "text/html; charset=windows-1251");
        bool noTarvo = false, connected = true;
        RegistrySettings::MainFormExtras values;
        OnlineService service(noTarvo, connected, values, *m_registry);
        TSystemDescription store;
        TfrmTarvoViewNews window(service, *m_registry, store, QStringLiteral("x"),
                                 QUrl(m_server->baseUrl() + QStringLiteral("/newstext?NewsID=9")));
        window.loadNews();
        QCOMPARE(window.HtmlViewer->toPlainText().trimmed(), QStringLiteral("Новину не знайдено"));
    }

    // The connect command of the main window, the news message twice and
    // once more after a restart.
    void mainWindowConnectsAndShowsNews() {
        serveAll();
        makeRig();
        // One scripted answer, mrYes, is enough: only the first window's exit question asks
        // anything.
        ScriptedPrompt prompt({mrYes});
        {
            auto w = makeWindow(prompt);
            QVERIFY(w);
            QAction* button = connectButton(*w);
            QVERIFY(button);
            // Waits for start-up to finish: the log line appears, then the connect action becomes
            // enabled.
            QTRY_VERIFY_WITH_TIMEOUT(w->LogMemo->toPlainText().contains(QStringLiteral("Завантаження програми")), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
            QCOMPARE(button->text(), QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"));
            // Not connected yet: the news message shows nothing and asks nothing.
            QCOMPARE(showNews(), QStringList());
            QCOMPARE(m_server->requests().size(), 0);

            // trigger() returns after the connect has finished: the services list and the news
            // list are each fetched once, and the action becomes disabled with its connected text.
            button->trigger();
            QCOMPARE(button->text(), QStringLiteral("Підключено до мережевого сервісу WWW ZQOffice"));
            QVERIFY(!button->isEnabled());
            QCOMPARE(m_server->count(kDirectoryPath), 1);
            QCOMPARE(m_server->count("/news"), 1);

            // The first news message shows "Один раз" and "Завжди", the second only "Завжди", so
            // the news page was fetched three times in all.
            QCOMPARE(showNews(), (QStringList{QStringLiteral("Один раз"), QStringLiteral("Завжди")}));
            QCOMPARE(showNews(), QStringList{QStringLiteral("Завжди")});
            QCOMPARE(m_server->count("/newstext"), 3);
            QVERIFY(w->close());
        }
        // A new Registry on the same file stands for the restart; after it, "Один раз" stays
        // hidden and only "Завжди" shows.
        m_registry = std::make_unique<Registry>(m_registry->fileName());
        {
            auto w = makeWindow(prompt);
            QVERIFY(w);
            QTRY_VERIFY_WITH_TIMEOUT(connectButton(*w)->isEnabled(), 5000);
            connectButton(*w)->trigger();
            QCOMPARE(showNews(), QStringList{QStringLiteral("Завжди")});
            // isAutoClose lets the second window close without the exit question, so the prompt
            // saw one question in all.
            w->controller().isAutoClose = true;
            QVERIFY(w->close());
        }
        QVERIFY(prompt.shown().size() == 1); // the exit question of the first window
    }

    // A link in the main window's online pages reaches the system's browser
    // only when it is a web or mail address; a document name or any other
    // text opens nothing, neither outside nor as a document window.
    void mainWindowOnlineLinksOpenOnlyWebAddresses() {
        makeRig();
        ScriptedPrompt prompt;
        QList<QUrl> opened;
        // The external opener is replaced, so opened URLs are collected here and never reach the
        // browser.
        setExternalUrlOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        int documentsAsked = 0;
        const QString linkDocument = docClassName(LinkDocumentNumber);
        // A document class registered under the link document's name counts any attempt to open a
        // link as a document window.
        registerDocClass(linkDocument, [&documentsAsked](QObject*) -> QObject* {
            ++documentsAsked;
            return nullptr;
        });
        // The scope guard puts back the global opener and the class registration even when a
        // QCOMPARE leaves the test early.
        const auto restore = qScopeGuard([&linkDocument] {
            setExternalUrlOpener({});
            unregisterDocClass(linkDocument);
        });
        auto w = makeWindow(prompt);
        QVERIFY(w);
        OnlineHtmlView view(&w->online().service());
        const struct {
            const char* link;
            bool opens;
        } cases[] = {
            {"https://news.example.invalid/a?b=1", true},
            {"mailto:support@example.invalid", true},
            {"WNEW_report.ZQD", false},
            {"report.ZQF", false},
            {"MDI_CH", false},
            {"javascript:open('http://x')", false},
            {"file:///etc/passwd", false},
        };
        for (const auto& c : cases) {
            opened.clear();
            // Emitting anchorClicked acts as a click on the link in the view.
            emit view.anchorClicked(QUrl(QString::fromLatin1(c.link)));
            QCOMPARE(opened.size(), c.opens ? 1 : 0);
            if (c.opens) QCOMPARE(opened.first(), QUrl(QString::fromLatin1(c.link)));
        }
        // None of the cases, document names included, asked for a document window.
        QCOMPARE(documentsAsked, 0);
        w->controller().isAutoClose = true;
        QVERIFY(w->close());
    }

    // A server that takes the request and never answers: a window says what
    // is tried and where, "Скасувати" ends the command at once (no proxy
    // dialog, no question); a time-out is named in the proxy dialog and in
    // the question, and Escape on the question means "Ні".
    void hangingServerShowsProgressAndCancels() {
        OnlineTestServer::Route hang;
        hang.hang = true;
        m_server->setRoute(kDirectoryPath, hang);
        makeRig();
        WidgetUserPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        prompt.setParent(w.get());
        QAction* button = connectButton(*w);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
        OnlineService& service = w->online().service();

        // 1. cancelled while waiting (the time-out would be two minutes away)
        service.setTimeout(120000);
        QStringList progressTexts;
        int proxyDialogs = 0;
        {
            // In this round a proxy dialog only raises the count checked below. Any other modal
            // must be the command's progress window, the one that online().progress() holds, and
            // its "Скасувати" button cancels the command.
            ModalHandler handler([&](QWidget* modal) {
                if (auto* d = qobject_cast<TfrmTarvoPassword*>(modal)) {
                    ++proxyDialogs;
                    d->CancelButton->click();
                    return;
                }
                auto* progress = qobject_cast<QProgressDialog*>(modal);
                QVERIFY(progress);
                QCOMPARE(progress, w->online().progress());
                progressTexts << progress->labelText();
                auto* cancel = progress->findChild<QPushButton*>();
                QVERIFY(cancel);
                QCOMPARE(cancel->text(), QStringLiteral("Скасувати"));
                cancel->click();
            });
            button->trigger();
        }
        QCOMPARE(progressTexts.size(), 1);
        // The progress text names the step and the full address on its first lines, and then the
        // 120-second limit.
        QVERIFY2(progressTexts[0].startsWith(QStringLiteral("Отримання переліку сервісів\n") + m_server->baseUrl() +
                                             QString::fromLatin1(kDirectoryPath)),
                 qPrintable(progressTexts[0]));
        QVERIFY(progressTexts[0].contains(QStringLiteral("(не довше 120 с)")));
        QCOMPARE(proxyDialogs, 0);
        // Cancelling sets cancelled() and the user-cancel error text, removes the progress window
        // and puts the action back in its unconnected state, after a single request.
        QVERIFY(service.cancelled());
        QCOMPARE(service.lastError(), QStringLiteral("Запит скасовано користувачем"));
        QVERIFY(!w->online().progress());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"));
        QCOMPARE(m_server->count(kDirectoryPath), 1);

        // 2. a short time-out: the proxy dialog says why, "Приєднання" tries
        //    again, the question says why again, and Escape answers it
        service.setTimeout(1500);
        QString proxyText, question;
        int questions = 0;
        {
            ModalHandler handler([&](QWidget* modal) {
                if (auto* d = qobject_cast<TfrmTarvoPassword*>(modal)) {
                    ++proxyDialogs;
                    proxyText = d->HtmlText->text();
                    d->OkButton->click();
                } else if (auto* form = qobject_cast<MessageForm*>(modal)) {
                    ++questions;
                    question = form->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
                    QTest::keyClick(form, Qt::Key_Escape);
                }
                // progress windows are left to the time-out
            });
            button->trigger();
        }
        QCOMPARE(proxyDialogs, 1);
        QVERIFY2(proxyText.contains(QStringLiteral("<b>Не вдалося підключитися:</b> ")), qPrintable(proxyText));
        QVERIFY2(proxyText.contains(QStringLiteral("1.5 с")), qPrintable(proxyText));
        QCOMPARE(questions, 1);
        QVERIFY2(question.contains(QStringLiteral("Причина: ")) && question.contains(QStringLiteral("1.5 с")) &&
                     question.contains(QStringLiteral("підключитися ще раз?")),
                 qPrintable(question));
        // The count is cumulative: one request from the first round, plus two here for the first
        // try and the retry after "Приєднання".
        QCOMPARE(m_server->count(kDirectoryPath), 3); // no third round after Escape
        // A time-out is not a cancel, so cancelled() is false after this round.
        QVERIFY(!service.cancelled());
        QVERIFY(button->isEnabled());
        w->controller().isAutoClose = true;
        QVERIFY(w->close());
    }

    // A request that fails before its progress window would show (a refused
    // connection, an answer "not found"): the proxy dialog that follows is
    // the only window, also a second later, and nothing shows after it.
    void fastFailureLeavesNoProgressWindow_data() {
        // The refused case points the service at a closed loopback port. The 404 case uses the
        // test server, which has no routes set in this test.
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused connection") << true;
        QTest::newRow("answer 404") << false;
    }
    void fastFailureLeavesNoProgressWindow() {
        QFETCH(bool, refused);
        makeRig();
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        if (refused)
            w->online().service().setMakerWebServer(
                QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
        QAction* button = connectButton(*w);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
        // Counts the visible progress dialogs among all top-level windows, whether or not they are
        // modal.
        auto visibleProgress = [] {
            int shown = 0;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QProgressDialog*>(top) && top->isVisible()) ++shown;
            return shown;
        };
        int dialogs = 0;
        int progressOverDialog = -1;
        bool dialogActive = false;
        QString proxyText;
        QStringList others;
        // Any modal window other than the proxy dialog is recorded and hidden so the command can
        // go on; the list must end empty.
        ModalHandler handler([&](QWidget* modal) {
            auto* d = qobject_cast<TfrmTarvoPassword*>(modal);
            if (!d) {
                others << QString::fromLatin1(modal->metaObject()->className());
                modal->hide();
                return;
            }
            ++dialogs;
            proxyText = d->HtmlText->text();
            // longer than the progress window's delay, well within a second
            QTest::qWait(OnlineCommands::ProgressDelayMs * 2 + 200);
            // Taken after the wait, while the proxy dialog is still open.
            progressOverDialog = visibleProgress();
            dialogActive = QApplication::activeModalWidget() == d;
            // a stale window over the dialog would keep it from its answer
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QProgressDialog*>(top)) top->hide();
            d->CancelButton->click();
        });
        // clicked as a user does: from an event of the running loop
        bool done = false;
        QTimer::singleShot(0, button, [&] {
            button->trigger();
            done = true;
        });
        // `done` turns true only after trigger() returns, so the wait covers the whole command.
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(dialogs, 1);
        // No progress window showed over the dialog, and the dialog was the active modal window
        // while it waited.
        QCOMPARE(progressOverDialog, 0);
        QVERIFY(dialogActive);
        QCOMPARE(others, QStringList());
        if (refused)
            QVERIFY2(proxyText.contains(QStringLiteral("відмовив у з'єднанні")), qPrintable(proxyText));
        QVERIFY(!w->online().progress());
        // Waiting past the progress delay once more shows that no delayed progress window appears
        // after the command has ended.
        QTest::qWait(OnlineCommands::ProgressDelayMs + 100);
        QCOMPARE(visibleProgress(), 0);
        QVERIFY(button->isEnabled());
        w->controller().isAutoClose = true;
        QVERIFY(w->close());
    }

    void cancelWithNotToUseLeavesTheButtonEnabled() {
        makeRig(); // no routes: the directory is not found
        ScriptedPrompt prompt;
        auto w = makeWindow(prompt);
        QVERIFY(w);
        QAction* button = connectButton(*w);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
        int dialogs = 0;
        ModalHandler handler([&dialogs](QWidget* modal) {
            auto* d = qobject_cast<TfrmTarvoPassword*>(modal);
            QVERIFY(d);
            ++dialogs;
            // Ticking "Не використовувати мережевий сервіс" and then cancelling declines the
            // service without asking any question.
            d->TarvoNo->setChecked(true);
            d->CancelButton->click();
        });
        button->trigger();
        QCOMPARE(dialogs, 1);
        QVERIFY(prompt.shown().isEmpty());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Підключення до мережевого сервісу WWW ZQOffice"));
        // The choice is kept in extras.isNoTarvo and the window is not connected, yet the action
        // stays enabled with its connect text.
        QVERIFY(w->controller().extras.isNoTarvo);
        QVERIFY(!w->controller().isTarvoConnect);
        QCOMPARE(m_server->count(kDirectoryPath), 1);
        w->controller().isAutoClose = true;
        QVERIFY(w->close());
        // After the close, the registry's Tarvo value under ZQConnectMainForm reads true.
        QVERIFY(m_registry->readBool(QStringLiteral("ZQConnectMainForm"), QStringLiteral("Tarvo"), false));
    }
};

// QTEST_MAIN supplies the QApplication; the moc include is needed for the Q_OBJECT class defined
// in this file.
QTEST_MAIN(TestOnlineWindows)
#include "tst_online_windows.moc"
