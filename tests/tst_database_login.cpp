// Passwords that administrators hand to the programs: the portal password of
// zqc-admin add-org and the database login of the program and its service,
// never from a command line that other users see, stored protected, and a
// warning whenever the deployment's default password has to stand in.

#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "config/SecretProtection.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/ProgramProcess.h"
#include "support/ToolRun.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts from this process's environment, passes it through withoutDatabaseLogin and
// withOwnHome(home), then removes ZQC_PORTAL_PASSWORD. A child therefore sees the portal password
// only when a test inserts it.
QProcessEnvironment cleanEnvironment(const QString& home) {
    QProcessEnvironment env = withOwnHome(withoutDatabaseLogin(QProcessEnvironment::systemEnvironment()), home);
    env.remove(QStringLiteral("ZQC_PORTAL_PASSWORD"));
    return env;
}

// Reads MS_USER_PASS for the organisation whose MS_CODE is tin in a read-only transaction. It
// returns the marker <no row> when nothing matches, so a missing organisation never equals an
// expected password, not even the empty one.
QString storedPortalPassword(FbDatabase& db, const QString& tin) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    FbQuery q(tr);
    q.prepare(QStringLiteral("Select MS_USER_PASS From ZQC_SET_MAIN Where MS_CODE = ?"));
    q.bind(0, tin);
    q.open();
    const QString password = q.next() ? q.asString(QStringLiteral("MS_USER_PASS")) : QStringLiteral("<no row>");
    q.close();
    tr.commit();
    return password;
}

// Runs `command` on a terminal (script(1)), answers the hidden prompt that
// contains `prompt` with `answer`; returns everything the terminal showed.
QByteArray runOnTerminal(const QString& command, const QProcessEnvironment& env, const QByteArray& prompt,
                         const QByteArray& answer, int& exitCode) {
    QProcess p;
    p.setProcessEnvironment(env);
    // script -q -e -c runs the command under a pseudo-terminal, so the program sees a terminal and
    // can prompt. The typescript goes to /dev/null, and -e makes script return the command's own
    // exit code.
    p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    exitCode = -1;
    if (!p.waitForStarted(10000)) return {};
    QByteArray seen;
    // Polls output in 100 ms steps, at most 300 times (about 30 seconds), until the prompt text
    // appears. The answer is written even if the prompt never shows.
    for (int i = 0; i < 300 && !seen.contains(prompt); ++i) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    p.write(answer + "\n");
    // On a timeout the process is killed, and the output seen so far is returned with exitCode
    // still -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return seen;
    }
    seen += p.readAllStandardOutput();
    // A crash or kill reports -1 instead of whatever exit code QProcess holds.
    exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return seen;
}

} // namespace

// Each case runs zqc-admin or the program itself as a child process with a cleaned environment. It
// then inspects the database or settings file the child wrote.
class TestDatabaseLogin : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // add-org takes the portal password from the environment or a prompt
    // without echo; --password still works (the least safe way).
    void addOrgPortalPassword_data() {
        QTest::addColumn<QString>("source"); // env, option, both, prompt, none
        QTest::addColumn<QString>("stored");
        QTest::newRow("environment") << "env"
                                     << "Env-Pass 1";
        QTest::newRow("option") << "option"
                                << "Opt-Pass 2";
        // When both are present, the --password option wins over ZQC_PORTAL_PASSWORD.
        QTest::newRow("option before environment") << "both"
                                                   << "Opt-Pass 2";
        QTest::newRow("prompt on a terminal") << "prompt"
                                              << "Typed-Pass 3";
        // With no password from any source and no terminal to prompt on, add-org still exits with
        // 0 and stores an empty password.
        QTest::newRow("nothing, no terminal") << "none" << "";
    }
    void addOrgPortalPassword() {
        QFETCH(QString, source);
        QFETCH(QString, stored);
        // The test's own attachment is closed before the child runs and is reopened only to read
        // the stored result.
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db());
        env.db().close();
        QProcessEnvironment childEnv = cleanEnvironment(m_home.path());
        QStringList args{QStringLiteral("add-org"), env.connectionString(), QStringLiteral("--tin"),
                         QStringLiteral("12345678"), QStringLiteral("--name"), QStringLiteral("Тест"),
                         QStringLiteral("--user"), QStringLiteral("portal-user")};
        if (source == QLatin1String("env") || source == QLatin1String("both"))
            childEnv.insert(QStringLiteral("ZQC_PORTAL_PASSWORD"), QStringLiteral("Env-Pass 1"));
        if (source == QLatin1String("option") || source == QLatin1String("both"))
            args << QStringLiteral("--password") << QStringLiteral("Opt-Pass 2");
        // The prompt needs a real terminal, so the command is built as one shell string for script
        // -c, with each argument in single quotes. The case is skipped where script(1) is not
        // installed.
        if (source == QLatin1String("prompt")) {
            if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) QSKIP("script(1) is missing");
            QStringList quoted;
            for (const QString& a : QStringList{programPath(QStringLiteral("zqc-admin"))} + args)
                quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
            int exitCode = -1;
            // Waits for the Ukrainian prompt text and types the row's expected password as the
            // answer.
            const QByteArray seen = runOnTerminal(quoted.join(QLatin1Char(' ')), childEnv, "Пароль порталу трейдера",
                                                  stored.toUtf8(), exitCode);
            QVERIFY2(exitCode == 0, seen.constData());
            // The prompt names the TIN and the portal user in a fixed format.
            QVERIFY2(seen.contains("Пароль порталу трейдера для 12345678 (portal-user): "), seen.constData());
            QVERIFY2(!seen.contains(stored.toUtf8()), seen.constData()); // not echoed
        } else {
            // The other sources run without a terminal, with a two-minute limit.
            const ToolRun r = runProgram(QStringLiteral("zqc-admin"), args, childEnv, 120000);
            QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        }
        env.db().open();
        // Whatever the source, the password in ZQC_SET_MAIN must equal the row's expected value.
        QCOMPARE(storedPortalPassword(env.db(), QStringLiteral("12345678")), stored);
    }

    // The help says which way is the least safe.
    void addOrgHelpNamesTheSafeWays() {
        // The help text must mention ZQC_PORTAL_PASSWORD and the phrase marking the least safe
        // way. Its first line must not mention --password.
        const ToolRun r = runProgram(QStringLiteral("zqc-admin"), {QStringLiteral("add-org"), QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(QStringLiteral("ZQC_PORTAL_PASSWORD")));
        QVERIFY(r.out.contains(QStringLiteral("найменш безпечний спосіб")));
        QVERIFY(!r.out.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("--password")));
    }

    // set-db-login stores the database login protected, from ISC_PASSWORD or
    // the prompt; a password on its command line is refused.
    void setDbLoginStoresItProtected() {
        // A private home, so the child's settings land at config/Orvexa/ZQConnect.conf under it.
        QTemporaryDir home;
        QProcessEnvironment childEnv = cleanEnvironment(home.path());
        const QString settings = home.filePath(QStringLiteral("config/Orvexa/ZQConnect.conf"));

        // A password given on the command line is refused with exit code 2 and must not reach
        // DBUserPass. The check also passes when the settings file was never created.
        const ToolRun refused = runProgram(QStringLiteral("zqc-admin"),
                                           {QStringLiteral("set-db-login"), QStringLiteral("SYSDBA"),
                                            QStringLiteral("--password"), QStringLiteral("On-The-Line")},
                                           childEnv);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(!QFile::exists(settings) || !Registry(settings).readString(RegistryNames::Root, RegistryNames::DBUserPass)
                                                  .contains(QStringLiteral("On")));
        // Without ISC_PASSWORD and without a terminal there is no password to take, which also
        // exits with 2.
        const ToolRun none =
            runProgram(QStringLiteral("zqc-admin"), {QStringLiteral("set-db-login"), QStringLiteral("SYSDBA")}, childEnv);
        QCOMPARE(none.exitCode, 2);

        // ISC_PASSWORD supplies the password, and it must not be echoed on standard output.
        childEnv.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("Secret12"));
        const ToolRun stored =
            runProgram(QStringLiteral("zqc-admin"), {QStringLiteral("set-db-login"), QStringLiteral("APPUSER")}, childEnv);
        QVERIFY2(stored.exitCode == 0, qPrintable(stored.describe()));
        QVERIFY(!stored.out.contains(QStringLiteral("Secret12")));

        // The raw value must be in protected form and must not hold the password in the clear.
        Registry registry(settings);
        const QString raw = registry.readString(RegistryNames::Root, RegistryNames::DBUserPass);
        QVERIFY(SecretProtection::isProtected(raw));
        QVERIFY(!raw.contains(QStringLiteral("Secret12")));
        // Decoding needs the key file the child wrote beside its settings. The key path is
        // switched to that file for the read and then restored, so later code keeps the previous
        // key.
        const QString keyBefore = SecretProtection::keyFilePath();
        SecretProtection::setKeyFilePath(home.filePath(QStringLiteral("config/Orvexa/ZQConnect.key")));
        const RegistrySettings::DatabaseLogin login = RegistrySettings::readDatabaseLogin(registry);
        SecretProtection::setKeyFilePath(keyBefore);
        QCOMPARE(login.user, QStringLiteral("APPUSER"));
        QCOMPARE(login.password, QStringLiteral("Secret12"));
    }

    // The service's login: ISC_USER/ISC_PASSWORD of its environment file
    // work (and are not copied into the settings); with no usable password a
    // warning says that the default one was used. A plain DBUserPass is no
    // usable password: it is read as the legacy form.
    void serviceLogin_data() {
        QTest::addColumn<QString>("stored"); // DBUserPass in the settings file; "-": none
        QTest::addColumn<bool>("fromEnvironment");
        QTest::addColumn<bool>("warned");
        // Only the environment-file row connects without the default-password warning; both other
        // rows must warn.
        QTest::newRow("environment file") << "-" << true << false;
        QTest::newRow("nothing") << "-" << false << true;
        QTest::newRow("plain text in the settings") << "the-password" << false << true;
    }
    void serviceLogin() {
        QFETCH(QString, stored);
        QFETCH(bool, fromEnvironment);
        QFETCH(bool, warned);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        ConnectorFixtures::bringUpToDate(env.db()); // no organisation: a connected service ends with 3
        env.db().close();
        ProgramProcess child;
        {
            Registry registry(child.registryFile());
            RegistrySettings::writeConnectorFileDB(registry, env.connectionString());
            registry.writeString(RegistryNames::Root, RegistryNames::DBUser, QStringLiteral("SYSDBA"));
            // "-" leaves DBUserPass unset; any other value is written as it is, in plain text.
            if (stored != QLatin1String("-"))
                registry.writeString(RegistryNames::Root, RegistryNames::DBUserPass, stored);
            QVERIFY(registry.sync());
        }
        // The ISC_ pair goes only into the child's environment, never into the settings file.
        if (fromEnvironment) {
            child.setEnvironmentValue(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
            child.setEnvironmentValue(QStringLiteral("ISC_PASSWORD"), FbTestEnv::sysdbaPassword());
        }
        child.start({QStringLiteral("--service")});
        QVERIFY(child.waitForFinished(60000));
        const QString err = child.stderrText();
        // Every row compares the presence of the default-password warning on standard error with
        // its warned flag.
        QCOMPARE(err.contains(QStringLiteral("пароль адміністратора за замовчуванням")), warned);
        if (fromEnvironment) {
            QVERIFY2(child.exitCode() == 3, qPrintable(err)); // connected: the register is empty
            Registry registry(child.registryFile());
            QVERIFY(registry.readString(RegistryNames::Root, RegistryNames::DBUserPass).isEmpty());
        }
        // Whichever way the login came, standard error never contains the real SYSDBA password.
        QVERIFY(!err.contains(FbTestEnv::sysdbaPassword()));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseLogin)
#include "tst_database_login.moc"
