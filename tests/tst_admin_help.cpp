// The command lines of zqc-admin and ZQConnect, run as the programs they
// are: help of every command, exit code 2 for a wrong command line, the
// manual pages made from the same text, and one set of database login
// options for every database command.
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "support/FbTestEnv.h"
#include "support/ToolRun.h"

namespace {
using Run = ToolRun;

QProcessEnvironment cleanEnvironment() {
    return withoutDatabaseLogin(QProcessEnvironment::systemEnvironment());
}

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = cleanEnvironment()) {
    return runProgram(program, args, env, 60000);
}

// The command names listed by "zqc-admin --help".
QStringList listedCommands() {
    const Run r = run(QStringLiteral("zqc-admin"), {QStringLiteral("--help")});
    QStringList names;
    bool inList = false;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        if (line == QStringLiteral("Команди:"))
            inList = true;
        else if (inList && line.isEmpty())
            break;
        else if (inList)
            names << line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    return names;
}

// The options a command's help lists: spelling and whether it takes a value.
QList<QPair<QString, bool>> documentedOptions(const QString& helpText) {
    QList<QPair<QString, bool>> options;
    static const QRegularExpression line(QStringLiteral("^  (--[a-z-]+)( [^ ]+)?( |$)"));
    for (const QString& l : helpText.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch() && m.captured(1) != QLatin1String("--help"))
            options << qMakePair(m.captured(1), !m.captured(2).trimmed().isEmpty());
    }
    return options;
}
} // namespace

class TestAdminHelp : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_file; // a readable file for --file and run-script

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("input.sql"));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("CREATE TABLE HELP_T (A INTEGER);\n");
    }

    void everyCommandHasHelp_data() {
        QTest::addColumn<QString>("command");
        const QStringList names = listedCommands();
        QVERIFY(names.size() >= 7);
        for (const QString& n : names)
            QTest::newRow(qPrintable(n)) << n;
    }
    void everyCommandHasHelp() {
        QFETCH(QString, command);
        for (const QString& spelling : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const Run r = run(QStringLiteral("zqc-admin"), {command, spelling});
            QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
            QVERIFY2(r.out.startsWith(QStringLiteral("Використання: zqc-admin ") + command),
                     qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral("\nКоди завершення:\n    0  ")), qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral("\n    2  неправильний командний рядок")),
                     qPrintable(r.out));
            QVERIFY(r.err.isEmpty());
        }
        // "help COMMAND" is the same text.
        QCOMPARE(run(QStringLiteral("zqc-admin"), {QStringLiteral("help"), command}).out,
                 run(QStringLiteral("zqc-admin"), {command, QStringLiteral("--help")}).out);
    }

    // Which options log in where: add-org's --user and --password are the
    // portal's, so its help never calls them the database login's aliases;
    // other commands keep the aliases.
    void addOrgHelpSeparatesTheTwoLogins() {
        const QString help =
            run(QStringLiteral("zqc-admin"), {QStringLiteral("add-org"), QStringLiteral("--help")}).out;
        const auto optionLine = [&help](const QString& spelling) {
            for (const QString& line : help.split(QLatin1Char('\n')))
                if (line.trimmed().startsWith(spelling + QLatin1Char(' '))) return line;
            return QString();
        };
        QVERIFY2(optionLine(QStringLiteral("--user")).contains(QStringLiteral("вхід до порталу трейдера")),
                 qPrintable(help));
        QVERIFY2(
            optionLine(QStringLiteral("--password")).contains(QStringLiteral("вхід до порталу трейдера")),
            qPrintable(help));
        QVERIFY2(optionLine(QStringLiteral("--db-user")).contains(QStringLiteral("вхід до бази даних")),
                 qPrintable(help));
        QVERIFY2(optionLine(QStringLiteral("--db-password")).contains(QStringLiteral("вхід до бази даних")),
                 qPrintable(help));
        QVERIFY2(!help.contains(QStringLiteral("--user - те саме")), qPrintable(help));
        QVERIFY2(!help.contains(QStringLiteral("--password - те саме")), qPrintable(help));
        QVERIFY2(help.contains(QStringLiteral("Команда має два різні входи")), qPrintable(help));

        const QString other =
            run(QStringLiteral("zqc-admin"), {QStringLiteral("queue-status"), QStringLiteral("--help")}).out;
        QVERIFY2(other.contains(QStringLiteral("--user - те саме")), qPrintable(other));
        QVERIFY2(other.contains(QStringLiteral("--password - те саме")), qPrintable(other));
    }

    void wrongCommandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // part of the text on stderr
        QTest::newRow("nothing") << QStringList{} << "Використання: zqc-admin КОМАНДА";
        QTest::newRow("unknown command")
            << QStringList{"drop-everything"} << "невідома команда drop-everything";
        QTest::newRow("unknown option")
            << QStringList{"queue-status", "/tmp/x.fdb", "--colour"} << "Невідомий параметр: --colour";
        QTest::newRow("unknown short option")
            << QStringList{"update-db", "/tmp/x.fdb", "-x"} << "Невідомий параметр: -x";
        QTest::newRow("option without value")
            << QStringList{"run-script", "/tmp/x.fdb", "f.sql", "--error-level"}
            << "Параметр --error-level потребує значення";
        QTest::newRow("command alone")
            << QStringList{"create-db"} << "Використання: zqc-admin create-db ШЛЯХ";
        QTest::newRow("missing path")
            << QStringList{"create-db", "--db-user", "SYSDBA"} << "Не задано базу даних";
        QTest::newRow("missing script") << QStringList{"run-script"} << "Не задано всі параметри";
        QTest::newRow("flag with a value")
            << QStringList{"queue-status", "/tmp/x.fdb", "--json=yes"} << "Параметр --json не має значення";
        QTest::newRow("unknown option with a value")
            << QStringList{"queue-status", "/tmp/x.fdb", "--colour=red"}
            << "Невідомий параметр: --colour=red";
        QTest::newRow("extra argument after --")
            << QStringList{"queue-status", "/tmp/x.fdb", "--", "more"} << "Невідомий параметр: more";
        QTest::newRow("unknown program option") << QStringList{"-V"} << "невідома команда -V";
        QTest::newRow("portal address with a login")
            << QStringList{"set-portal", "https://user:secret@portal.example/axis"}
            << "https://***@portal.example/axis";
        QTest::newRow("extra argument")
            << QStringList{"queue-status", "/tmp/x.fdb", "more"} << "Невідомий параметр: more";
        QTest::newRow("login option without value") << QStringList{"create-db", "/tmp/x.fdb", "--db-password"}
                                                    << "Параметр --db-password потребує значення";
        QTest::newRow("unknown kind") << QStringList{"enqueue", "/tmp/x.fdb", "--kind", "fax"} << "fax";
    }
    void wrongCommandLines() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run r = run(QStringLiteral("zqc-admin"), args);
        QVERIFY2(r.exitCode == 2, qPrintable(r.describe()));
        QVERIFY2(r.err.contains(error), qPrintable(r.describe()));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.describe()));
        QVERIFY2(!r.err.contains(QStringLiteral("secret")), qPrintable(r.describe()));
    }

    // Every option a help text lists is one the command accepts: given with
    // a database that cannot be opened, the command fails for that reason,
    // never for its command line.
    void documentedOptionsAreAccepted_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("base");
        const QString db = m_dir.filePath(QStringLiteral("missing/none.fdb"));
        // (create-db makes missing folders: under a file it cannot)
        QTest::newRow("create-db") << "create-db" << QStringList{m_file + QStringLiteral("/none.fdb")};
        QTest::newRow("update-db") << "update-db" << QStringList{db};
        QTest::newRow("run-script") << "run-script" << QStringList{db, m_file};
        QTest::newRow("enqueue") << "enqueue" << QStringList{db, "--kind", "validate", "--file", m_file};
        QTest::newRow("add-org") << "add-org" << QStringList{db, "--tin", "12345678"};
        QTest::newRow("queue-status") << "queue-status" << QStringList{db};
    }
    void documentedOptionsAreAccepted() {
        QFETCH(QString, command);
        QFETCH(QStringList, base);
        const auto options = documentedOptions(run(QStringLiteral("zqc-admin"), {command, "--help"}).out);
        QVERIFY(options.size() >= 2); // at least the login options
        for (const auto& [option, takesValue] : options) {
            QStringList args = QStringList{command} + base;
            args << option;
            if (takesValue) args << (option == QLatin1String("--file") ? m_file : QStringLiteral("1"));
            const Run r = run(QStringLiteral("zqc-admin"), args);
            QVERIFY2(r.exitCode != 2 && r.exitCode > 0, qPrintable(option + QLatin1Char('\n') + r.describe()));
            QVERIFY2(!r.err.contains(QStringLiteral("параметр")),
                     qPrintable(option + QLatin1Char('\n') + r.describe()));
        }
    }

    // A new embedded database in folders that do not exist yet: they are
    // made, private to the user, and said; where they cannot be, the reason.
    void createDbMakesMissingFolders() {
        const QString folder = m_dir.filePath(QStringLiteral("new/db"));
        const QString db = folder + QStringLiteral("/zqconnect.fd2");
        const Run made = run(QStringLiteral("zqc-admin"), {"create-db", db});
        QVERIFY2(made.exitCode == 0, qPrintable(made.describe()));
        QVERIFY(QFileInfo(db).isFile());
        for (const QString& f : {m_dir.filePath(QStringLiteral("new")), folder}) {
            QVERIFY2(made.out.contains(QStringLiteral("Створено каталог: ") + f), qPrintable(made.out));
            QCOMPARE(QFileInfo(f).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const Run underFile = run(QStringLiteral("zqc-admin"), {"create-db", m_file + QStringLiteral("/x/y.fdb")});
        QCOMPARE(underFile.exitCode, 1);
        QVERIFY2(underFile.err.contains(QStringLiteral("не існує і не може бути створений")), qPrintable(underFile.describe()));
    }

    // Both spellings of the login options reach the server on every
    // database command: a wrong password is the server's refusal.
    void loginSpellings_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("userOption");
        QTest::addColumn<QString>("passwordOption");
        for (const char* c : {"update-db", "run-script", "enqueue", "queue-status", "create-db"}) {
            QTest::addRow("%s --db-user", c) << c << "--db-user"
                                             << "--db-password";
            QTest::addRow("%s --user", c) << c << "--user"
                                          << "--password";
        }
        QTest::addRow("add-org --db-user") << "add-org"
                                           << "--db-user"
                                           << "--db-password";
    }
    void loginSpellings() {
        QFETCH(QString, command);
        QFETCH(QString, userOption);
        QFETCH(QString, passwordOption);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        env.db().close();
        QString name = env.connectionString();
        if (command == QLatin1String("create-db"))
            name = QStringLiteral("localhost:") + FbTestEnv::uniqueServerPath(QStringLiteral(".fdb"));
        QStringList args{command, name};
        if (command == QLatin1String("run-script")) args << m_file;
        if (command == QLatin1String("enqueue"))
            args << "--kind"
                 << "validate"
                 << "--file" << m_file;
        if (command == QLatin1String("add-org")) {
            // The register's table comes with schema 1.002.
            QProcessEnvironment withPassword = cleanEnvironment();
            withPassword.insert(QStringLiteral("ISC_PASSWORD"), FbTestEnv::sysdbaPassword());
            const Run updated = run(QStringLiteral("zqc-admin"), {"update-db", name}, withPassword);
            QVERIFY2(updated.exitCode == 0, qPrintable(updated.describe()));
        }
        if (command == QLatin1String("add-org"))
            args << "--tin"
                 << "12345678"
                 << "--name"
                 << "Test"
                 << "--user"
                 << "portal-user";
        const QString wrong = QStringLiteral("Not-The-Password-9");
        const Run refused =
            run(QStringLiteral("zqc-admin"), args + QStringList{userOption, "SYSDBA", passwordOption, wrong});
        QVERIFY2(refused.exitCode == 1, qPrintable(refused.describe()));
        QVERIFY2(refused.err.contains(QStringLiteral("password")), qPrintable(refused.describe()));
        QVERIFY(!refused.err.contains(wrong) && !refused.out.contains(wrong));

        const Run accepted =
            run(QStringLiteral("zqc-admin"),
                args + QStringList{userOption, "SYSDBA", passwordOption, FbTestEnv::sysdbaPassword()});
        QVERIFY2(accepted.exitCode == 0, qPrintable(accepted.describe()));
        if (command == QLatin1String("create-db")) {
            FbDatabase db;
            db.setDatabaseName(name);
            db.setParams(FbTestEnv::sysdbaParams());
            db.open();
            db.drop();
        }
    }

    // Without a password option on a terminal, the password of a server
    // database is asked for and not echoed.
    void passwordPrompt() {
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) QSKIP("script(1) is missing");
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        env.db().close();
        QProcess p;
        p.setProcessEnvironment(cleanEnvironment());
        const QString command = QStringLiteral("%1 queue-status %2 --waiting")
                                    .arg(programPath(QStringLiteral("zqc-admin")), env.connectionString());
        p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
        QVERIFY(p.waitForStarted(10000));
        // Answer once the prompt shows.
        QByteArray seen;
        for (int i = 0; i < 200 && !seen.contains("Пароль"); ++i) {
            p.waitForReadyRead(100);
            seen += p.readAllStandardOutput();
        }
        QVERIFY2(seen.contains("Пароль користувача SYSDBA для "), seen.constData());
        p.write(FbTestEnv::sysdbaPassword().toLocal8Bit() + "\n");
        QVERIFY(p.waitForFinished(30000));
        seen += p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(!seen.contains(FbTestEnv::sysdbaPassword().toLocal8Bit()), seen.constData());
        QVERIFY2(seen.trimmed().endsWith("0"), seen.constData());
    }

    void programVersionAndHelp() {
        const Run v = run(QStringLiteral("zqc-admin"), {QStringLiteral("--version")});
        QCOMPARE(v.exitCode, 0);
        QCOMPARE(v.out, QStringLiteral("zqc-admin " ZQ_PROGRAM_VERSION "\n"));
        const Run h = run(QStringLiteral("zqc-admin"), {QStringLiteral("--help")});
        QCOMPARE(h.exitCode, 0);
        QVERIFY(h.out.contains(QStringLiteral("--db-user КОРИСТУВАЧ")));
        QVERIFY(h.out.contains(QStringLiteral("ISC_PASSWORD")));
    }

    void connectorCommandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text"); // on stdout for 0, stderr otherwise
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Використання: ZQConnect [/A]";
        QTest::newRow("-h after /A") << QStringList{"/A", "-h"} << 0 << "--service";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "ZQConnect " ZQ_PROGRAM_VERSION "\n";
        QTest::newRow("unknown option") << QStringList{"--servise"} << 2 << "невідомий параметр --servise";
        QTest::newRow("unknown beside --service") << QStringList{"--service", "--once"} << 2 << "--once";
        // One dash or two, an unknown option never opens the window.
        QTest::newRow("-V") << QStringList{"-V"} << 2 << "невідомий параметр -V";
        QTest::newRow("-service") << QStringList{"-service"} << 2 << "невідомий параметр -service";
        QTest::newRow("-x after /A") << QStringList{"/A", "-x"} << 2 << "невідомий параметр -x";
        QTest::newRow("a file name") << QStringList{"report.txt"} << 2 << "зайвий аргумент report.txt";
        QTest::newRow("-A after --") << QStringList{"--", "-A"} << 2 << "зайвий аргумент -A";
        QTest::newRow("--metrics without --service") << QStringList{"--metrics=9464"} << 2 << "--metrics";
        QTest::newRow("--metrics=wrong")
            << QStringList{"--service", "--metrics=host:x"} << 2 << "Невірна адреса метрик";
        QTest::newRow("--HELP") << QStringList{"--HELP"} << 0 << "Використання: ZQConnect [/A]";
        QTest::newRow("-h beside an unknown option") << QStringList{"--bogus", "-h"} << 0 << "Використання:";
    }
    void connectorCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        const Run r = run(QStringLiteral("ZQConnect"), args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.describe()));
        QVERIFY2((exitCode == 0 ? r.out : r.err).contains(text), qPrintable(r.describe()));
        if (exitCode == 0 && args.contains(QStringLiteral("--help"))) {
            QVERIFY(r.out.contains(QStringLiteral("Коди завершення:")));
            QVERIFY(r.out.contains(QStringLiteral("ZQConnect.conf")));
            // How long a stop waits for the answer in flight, and which signals stop it.
            QVERIFY(r.out.contains(QStringLiteral("очікується до 30 с")));
            QVERIFY(r.out.contains(QStringLiteral("SIGTERM, SIGINT і SIGHUP")));
            // Every exit code once, each with its own meaning.
            for (int code = 0; code <= 7; ++code)
                QVERIFY2(r.out.contains(QStringLiteral("\n    %1  ").arg(code)),
                         qPrintable(QString::number(code)));
        }
    }

    // Without a display the window is not opened: a sentence of ours and its
    // own exit code, not the toolkit's abort.
    void connectorWithoutDisplay() {
        QTemporaryDir home;
        QProcessEnvironment env = withOwnHome(cleanEnvironment(), home.path());
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("/A")}}) {
            const Run r = run(QStringLiteral("ZQConnect"), args, env);
            QVERIFY2(r.exitCode == 6, qPrintable(r.describe()));
            QVERIFY2(r.err.contains(QStringLiteral("немає графічного дисплея")), qPrintable(r.describe()));
            QVERIFY2(r.err.contains(QStringLiteral("ZQConnect --service")), qPrintable(r.describe()));
            QVERIFY2(!r.err.contains(QStringLiteral("This application failed to start")),
                     qPrintable(r.describe()));
        }
    }

    // A command without its database takes the one the service uses: the
    // settings' ZQConnectFileDB (here a file that is not there, named in the
    // failure); the options also in the "--name=value" form.
    void adminTakesTheSettingsDatabase_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("queue-status") << QStringList{"queue-status", "--json"};
        QTest::newRow("queue list") << QStringList{"queue", "list", "--limit=5"};
        QTest::newRow("queue requeue ids") << QStringList{"queue", "requeue", "7", "8"};
        QTest::newRow("queue requeue --refused") << QStringList{"queue", "requeue", "--refused"};
        QTest::newRow("run-script FILE") << QStringList{"run-script", "--error-level=0", "@script"};
        QTest::newRow("validate") << QStringList{"validate", "--db-user=SYSDBA"};
        QTest::newRow("update-db") << QStringList{"update-db"};
    }
    void adminTakesTheSettingsDatabase() {
        QFETCH(QStringList, args);
        QTemporaryDir home;
        const QString missing = home.filePath(QStringLiteral("nowhere/settings.fdb"));
        QDir().mkpath(home.filePath(QStringLiteral("config/Orvexa")));
        {
            QFile conf(home.filePath(QStringLiteral("config/Orvexa/ZQConnect.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nZQConnectFileDB=" + missing.toUtf8() + "\n");
        }
        args.replaceInStrings(QStringLiteral("@script"), m_file);
        const Run r = run(QStringLiteral("zqc-admin"), args, withOwnHome(cleanEnvironment(), home.path()));
        QVERIFY2(r.exitCode == 1, qPrintable(r.describe()));
        QVERIFY2(r.err.contains(missing), qPrintable(r.describe()));
    }

    // The manual pages carry the same text: every command with its usage
    // and exit codes, in troff.
    void manualPages() {
        const Run admin = run(QStringLiteral("zqc-admin"), {QStringLiteral("--man-page")});
        QCOMPARE(admin.exitCode, 0);
        QVERIFY(admin.out.contains(QStringLiteral("\n.TH ZQC-ADMIN 1 ")));
        for (const QString& c : listedCommands()) {
            const QString escaped = QString(c).replace(QLatin1Char('-'), QStringLiteral("\\-"));
            QVERIFY2(admin.out.contains(QStringLiteral("\n.SS ") + escaped + QLatin1Char('\n')),
                     qPrintable(c));
            QVERIFY2(admin.out.contains(QStringLiteral(".B zqc\\-admin ") + escaped), qPrintable(c));
        }
        QVERIFY(admin.out.contains(QStringLiteral(".SH КОДИ ЗАВЕРШЕННЯ\n")));
        // No line may start with a dot or apostrophe that troff would take as a request.
        for (const QString& line : admin.out.split(QLatin1Char('\n')))
            QVERIFY2(!line.startsWith(QLatin1Char('\'')), qPrintable(line));
        const Run program = run(QStringLiteral("ZQConnect"), {QStringLiteral("--man-page")});
        QCOMPARE(program.exitCode, 0);
        QVERIFY(program.out.contains(QStringLiteral("\n.TH ZQCONNECT 1 ")));
        QVERIFY(program.out.contains(QStringLiteral(".B \\-\\-service\n")));

        // man(1) renders it, when present.
        const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
        if (man.isEmpty()) return;
        const QString page = m_dir.filePath(QStringLiteral("zqc-admin.1"));
        QFile f(page);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(admin.out.toUtf8());
        f.close();
        QProcess p;
        p.start(man, {QStringLiteral("-l"), page});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("create-db")));
    }
};

QTEST_GUILESS_MAIN(TestAdminHelp)
#include "tst_admin_help.moc"
