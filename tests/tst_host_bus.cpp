#include <QtTest>

#include "app/MainController.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "host/HostBus.h"
#include "host/HostMessages.h"
#include "log/ActivityLog.h"
#include "signing/SignLib.h"
#include "support/FakeSignLib.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QProcess>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using SettingKeys::Key;

namespace {

// Answers every question with Yes after running `whileAsked`, so a test can
// look at the world while the question is open.
struct WaitingPrompt : UserPrompt {
    QStringList shown;
    std::function<void()> whileAsked;
    int ask(const QString& html, MessageKind, Buttons) override {
        shown << html;
        if (whileAsked) whileAsked();
        return mrYes;
    }
};

// Lets events run until `done` or the time is up (at most `ms`).
void spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Another program of the session that stays on the bus until it closes:
// a connection of its own, with its own bus name.
class LiveCaller {
public:
    explicit LiveCaller(const QString& id) : m_id(id) {
        m_name = QDBusConnection::connectToBus(QDBusConnection::SessionBus, id).baseService();
    }
    ~LiveCaller() { close(); }
    QString busName() const { return m_name; }
    qint64 host(uint msg, qint64 wParam = 0) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(HostBus::serviceName(), HostBus::objectPath(),
                                           HostBus::interfaceName(), QStringLiteral("HostMessage"));
        call << msg << qlonglong(wParam) << QString();
        QDBusPendingCall pending = QDBusConnection(m_id).asyncCall(call, 20000);
        spinUntil([&] { return pending.isFinished(); }, 20000);
        const QDBusPendingReply<qlonglong> reply = pending;
        return reply.isValid() ? reply.value() : -999;
    }
    // The program ends: its name leaves the bus.
    void close() {
        if (m_closed) return;
        QDBusConnection::disconnectFromBus(m_id);
        m_closed = true;
    }

private:
    QString m_id;
    QString m_name;
    bool m_closed = false;
};

} // namespace

// The host messages as another program of the user's session sends them:
// a private session bus per run (the test starts itself under
// dbus-run-session), the program's bus object, and dbus-send as the client.
class TestHostBus : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ActivityLog> m_log;
    std::unique_ptr<TZQDataBaseModule> m_dm;
    std::unique_ptr<FakeSignLib> m_site;
    std::unique_ptr<WaitingPrompt> m_prompt;
    std::unique_ptr<MainController> m_ctl;
    std::unique_ptr<HostBus> m_bus;

    // Starts dbus-send; the caller lets events run until it ends.
    static void startClient(QProcess& client, const QStringList& call) {
        QStringList args = {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                            QStringLiteral("--reply-timeout=20000"),
                            QStringLiteral("--dest=ua.zqoffice.ZQConnect")};
        client.start(QStringLiteral("dbus-send"), args + call);
    }
    static QStringList hostMessageCall(uint msg, qint64 wParam, const QString& text) {
        return {QStringLiteral("/Host"), QStringLiteral("ua.zqoffice.ZQConnect.Host.HostMessage"),
                QStringLiteral("uint32:%1").arg(msg), QStringLiteral("int64:%1").arg(wParam),
                QStringLiteral("string:") + text};
    }
    // The client's answer, or a text starting with "error".
    static QString finish(QProcess& client) {
        spinUntil([&] { return client.state() == QProcess::NotRunning; }, 20000);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(2000);
            return QStringLiteral("error: no answer");
        }
        if (client.exitCode() != 0)
            return QStringLiteral("error: ") + QString::fromUtf8(client.readAllStandardError()).trimmed();
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }
    static qint64 host(uint msg, qint64 wParam = 0, const QString& text = QString()) {
        QProcess client;
        startClient(client, hostMessageCall(msg, wParam, text));
        const QString out = finish(client);
        // "int64 1"
        const QStringList parts = out.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2 || parts.at(0) != QLatin1String("int64")) {
            qWarning() << "unexpected answer" << out;
            return -999;
        }
        return parts.at(1).toLongLong();
    }
    static QString addLog(const QString& text) {
        QProcess client;
        startClient(client, {QStringLiteral("/Host"), QStringLiteral("ua.zqoffice.ZQConnect.Host.AddLog"),
                             QStringLiteral("string:") + text});
        return finish(client);
    }

private slots:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    void init() {
        startupValues() = StartupValues{};
        m_dir = std::make_unique<QTemporaryDir>();
        m_registry = std::make_unique<Registry>(m_dir->filePath(QStringLiteral("reg.ini")));
        m_log = std::make_unique<ActivityLog>();
        m_log->setFolder(m_dir->path());
        m_dm = std::make_unique<TZQDataBaseModule>();
        m_site = std::make_unique<FakeSignLib>();
        m_prompt = std::make_unique<WaitingPrompt>();
        m_ctl = std::make_unique<MainController>(*m_dm, *m_log, *m_registry);
        m_ctl->setProgramFolder(m_site->programFolder());
        m_ctl->setPrompt(m_prompt.get());
        SettingKeys::add(m_ctl->store(), Key::ZQR_MS_BOS_CODE, QStringLiteral("2222222222"));
        m_bus = std::make_unique<HostBus>(*m_log);
        // As the program sets it up: the bus reads the window's states.
        m_bus->setStateProbe([this](HostMessageId state) {
            return state == HostMsg::Critical ? m_ctl->isCritical : m_ctl->isGetUpdate;
        });
        QVERIFY(m_bus->start());
    }
    void cleanup() {
        m_bus.reset();
        m_ctl.reset();
        m_prompt.reset();
        m_site.reset();
        m_dm.reset();
        m_log.reset();
        m_registry.reset();
    }

    void signingMessagesFromAnotherProgram() {
        // No library yet: both answer 0 and nothing is asked.
        QCOMPARE(host(0x0C34), 0);
        QCOMPARE(host(0x0C35, 1), 0);
        QVERIFY(m_prompt->shown.isEmpty());

        // The host's update request starts the library that is now in EULib.
        QVERIFY(m_site->install());
        m_site->set("drfo", QStringLiteral("2222222222"));
        QCOMPARE(host(0x0C48), 0);
        QVERIFY(startupValues().SignLibReady);
        QCOMPARE(host(0x0C34), 1);
        QCOMPARE(host(0x0C38), 0);
        QCOMPARE(host(0x0C39), 0);

        // The key request keeps its caller waiting while the question is open.
        QProcess client;
        bool clientWaited = false;
        QString secondAnswer;
        m_prompt->whileAsked = [&] {
            // Another request meanwhile is refused at once instead of
            // opening a second key dialog.
            QProcess second;
            startClient(second, hostMessageCall(0x0C35, 2, QString()));
            secondAnswer = finish(second);
            spinUntil([&] { return client.state() == QProcess::NotRunning; }, 300);
            clientWaited = client.state() == QProcess::Running;
        };
        startClient(client, hostMessageCall(0x0C35, 1, QString()));
        QCOMPARE(finish(client), QStringLiteral("int64 1"));
        QVERIFY(clientWaited);
        QCOMPARE(secondAnswer, QStringLiteral("int64 0"));
        QCOMPARE(m_prompt->shown.size(), 1);
        QCOMPARE(m_ctl->CurCertLoad, 1);
        // Current already: answered at once.
        m_prompt->whileAsked = {};
        QCOMPARE(host(0x0C35, 1), 1);
        QCOMPARE(host(0x0C35, 7), 0);
        QCOMPARE(m_prompt->shown.size(), 1);
        QCOMPARE(m_site->calls(QStringLiteral("EUReadPrivateKey")).size(), 1);
    }

    void stateMessages() {
        // The states from a program that stays on the bus while it works.
        LiveCaller caller(QStringLiteral("state-caller"));
        QCOMPARE(caller.host(0x0C16, 1), 0);
        QCOMPARE(caller.host(0x0C16, 1), 1);
        QVERIFY(m_ctl->isCritical);
        QCOMPARE(caller.host(0x0C16, 0), 0);
        QVERIFY(!m_ctl->isCritical);
        QCOMPARE(caller.host(0x0C49), 0);
        QVERIFY(m_ctl->isGetUpdate);
        QCOMPARE(host(0x0C48), 0); // an update runs already
        QVERIFY(!m_ctl->isTestUpdate);
        QCOMPARE(caller.host(0x0C4A), 0);
        QVERIFY(!m_ctl->isGetUpdate);
        QVERIFY(m_bus->owners(HostMsg::Critical).isEmpty());
        QVERIFY(m_bus->owners(HostMsg::UpdateBegin).isEmpty());
        QCOMPARE(host(0x0C4B, 2, QStringLiteral("крок 1")), 0);
        QCOMPARE(host(0x0C3E), 0);
        startupValues().LangNum = 1;
        QCOMPARE(host(0x0C0C), 1);
    }

    // A program that switched a state on and ended without switching it off
    // (dbus-send ends right after its answer) no longer holds the window.
    void statesOfACallerThatEndsAreReleased_data() {
        QTest::addColumn<uint>("msg");
        QTest::addColumn<qint64>("wParam");
        QTest::addColumn<QString>("logged");
        QTest::newRow("critical section") << 0x0C16u << qint64(1) << QStringLiteral("критичну секцію");
        QTest::newRow("update begins") << 0x0C49u << qint64(0) << QStringLiteral("почала оновлення");
    }
    void statesOfACallerThatEndsAreReleased() {
        QFETCH(uint, msg);
        QFETCH(qint64, wParam);
        QFETCH(QString, logged);
        bool& state = msg == 0x0C16u ? m_ctl->isCritical : m_ctl->isGetUpdate;
        QStringList memo;
        connect(m_log.get(), &ActivityLog::memoLine, this, [&](const QString& line) { memo << line; });

        QCOMPARE(host(msg, wParam), 0);
        spinUntil([&] { return !state; }, 10000);
        QVERIFY(!state);
        QCOMPARE(memo.size(), 1);
        QVERIFY2(memo.at(0).contains(logged), qPrintable(memo.at(0)));

        // Two programs in the state: the one that ends first leaves it to the other.
        LiveCaller first(QStringLiteral("first"));
        QCOMPARE(first.host(msg, wParam), 0);
        QVERIFY(state);
        QCOMPARE(host(msg, wParam), msg == 0x0C16u ? 1 : 0);
        spinUntil([&] { return m_bus->owners(msg).size() == 1; }, 10000);
        QCOMPARE(m_bus->owners(msg), QStringList{first.busName()});
        QVERIFY(state);
        first.close();
        spinUntil([&] { return !state; }, 10000);
        QVERIFY(!state);
        QVERIFY(m_bus->owners(msg).isEmpty());
    }
    // A program that enters a critical section the window itself holds (a
    // maintenance run) owns nothing: its end leaves the section set.
    void programsOwnStateStaysWhenACallerEnds() {
        m_ctl->isCritical = true;
        LiveCaller caller(QStringLiteral("late-caller"));
        QCOMPARE(caller.host(0x0C16, 1), 1);
        QVERIFY(m_bus->owners(HostMsg::Critical).isEmpty());
        caller.close();
        QCOMPARE(host(0x0C16, 1), 1);
        spinUntil([] { return false; }, 300);
        QVERIFY(m_ctl->isCritical);
    }

    void objectMessagesAndUnknownNumbersAnswerZero_data() {
        QTest::addColumn<uint>("msg");
        QTest::newRow("connector database") << 0x0BD7u;
        QTest::newRow("settings store") << 0x0BDCu;
        QTest::newRow("settings object") << 0x0BDBu;
        QTest::newRow("open document") << 0x0BE4u;
        QTest::newRow("link") << 0x0C2Bu;
        QTest::newRow("below the range") << 0x0400u;
        QTest::newRow("above the range") << 0x0C4Cu;
        QTest::newRow("large") << 0xFFFFFFFFu;
    }
    void objectMessagesAndUnknownNumbersAnswerZero() {
        QFETCH(uint, msg);
        QCOMPARE(host(msg, 19002, QStringLiteral("https://example.invalid/")), 0);
    }

    void logLinesFromAnotherProgram() {
        QStringList memo;
        connect(m_log.get(), &ActivityLog::memoLine, this, [&](const QString& line) { memo << line; });
        QCOMPARE(addLog(QStringLiteral("Документ № 5 відправлено")), QString());
        QCOMPARE(memo.size(), 1);
        QVERIFY(memo.at(0).endsWith(QStringLiteral(" Документ № 5 відправлено")));
        const qsizetype before = m_log->pendingCount();
        QCOMPARE(host(0x0C2F, 0, QStringLiteral("рядок")), 0);
        QCOMPARE(host(0x0C2F, 1, QStringLiteral("перший\nдругий")), 0);
        QCOMPARE(m_log->pendingCount(), before + 2);
        m_log->TimerLogTimer();
        m_log->TimerLogTimer();
        m_log->TimerLogTimer();
        const QByteArray file = FakeSignLib::readFile(m_log->fileNameFor(QDate::currentDate()));
        const QString text = QString::fromUtf8(file);
        QVERIFY(text.contains(QStringLiteral("рядок")));
        QVERIFY(text.contains(QStringLiteral("перший")));
        QVERIFY(text.contains(QStringLiteral("другий")));
        QCOMPARE(memo.size(), 1); // host lines go to the file only
    }

    void interfaceOffersTwoMethods() {
        QProcess client;
        startClient(client, {QStringLiteral("/Host"),
                             QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")});
        const QString xml = finish(client);
        QVERIFY2(xml.contains(QStringLiteral("<interface name=\"ua.zqoffice.ZQConnect.Host\">")),
                 qPrintable(xml));
        QVERIFY(xml.contains(QStringLiteral("<method name=\"HostMessage\">")));
        QVERIFY(xml.contains(QStringLiteral("<arg name=\"message\" type=\"u\" direction=\"in\"/>")));
        QVERIFY(xml.contains(QStringLiteral("<arg name=\"wParam\" type=\"x\" direction=\"in\"/>")));
        QVERIFY(xml.contains(QStringLiteral("<arg name=\"text\" type=\"s\" direction=\"in\"/>")));
        QVERIFY(xml.contains(QStringLiteral("<arg type=\"x\" direction=\"out\"/>")));
        QVERIFY(xml.contains(QStringLiteral("<method name=\"AddLog\">")));
        const qsizetype from = xml.indexOf(QStringLiteral("<interface name=\"ua.zqoffice.ZQConnect.Host\">"));
        const QString ours = xml.mid(from, xml.indexOf(QStringLiteral("</interface>"), from) - from);
        QCOMPARE(ours.count(QStringLiteral("<method name=")), 2);
        QCOMPARE(ours.count(QStringLiteral("<signal")) + ours.count(QStringLiteral("<property")), 0);
    }

    void secondCopyCannotClaimTheName() {
        HostBus other(*m_log);
        QVERIFY(!other.start());
        QVERIFY(m_bus->isStarted());
        m_bus->stop();
        QVERIFY(other.start());
    }
};

int main(int argc, char** argv) {
    // Every run gets a session bus of its own, so tests running side by side
    // never meet on one bus.
    if (qEnvironmentVariableIsEmpty("ZQ_TEST_PRIVATE_BUS")) {
        qputenv("ZQ_TEST_PRIVATE_BUS", "1");
        std::vector<char*> args;
        args.push_back(const_cast<char*>("dbus-run-session"));
        args.push_back(const_cast<char*>("--"));
        static char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        args.push_back(self);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        perror("dbus-run-session");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestHostBus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host_bus.moc"
