/*
 * Checks what the start tells a user when the connector database cannot be opened, and how it
 * offers, makes or refuses the program folder's own database. Error texts come from
 * DatabaseAccessAdvice and DatabaseStartCheck, which read an FbError's engine code and the
 * operating system's error number. Group advice comes from a SharedInstallation computed for a
 * ProcessIdentity. beforeConnecting drives a ScriptedPrompt whose answers are queued up front, and
 * the tests then inspect what was shown and which files exist. Several tests change file owners or
 * switch to another account in a forked child, so they need root and a group with gid 65534.
 */
#include <QtTest>

#include "app/DatabaseStartCheck.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "support/FbTestEnv.h"
#include "support/ScriptedPrompt.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// What the start tells a user whose connector database cannot be opened,
// and the program folder's database made in place when it is missing.
class TestDatabaseStartCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;

    // A program folder whose embedded database folder a group shares (as
    // the package makes it): owned by the account nobody, group nogroup.
    static void makeSharedDbFolder(const QString& programFolder) {
        // This is the folder sharedInstallation inspects, and the tests later put the database
        // file name inside it.
        const QString db = programFolder + QStringLiteral("/local/db");
        QVERIFY(QDir().mkpath(db));
        // Giving the folder to another owner needs root; 65534 is the nobody account and nogroup
        // group named above.
        QCOMPARE(::chown(QFile::encodeName(db).constData(), 65534, 65534), 0);
        // 02770 is the setgid bit plus full access for owner and group and none for others, so
        // only group members can enter.
        QCOMPARE(::chmod(QFile::encodeName(db).constData(), 02770), 0);
    }

    // A plain account with only its own group, so it is neither root nor in the group that owns
    // the shared folder; groupRule overwrites its uid and groups per row.
    static ProcessIdentity stranger() {
        ProcessIdentity who;
        who.uid = 4242;
        who.userName = QStringLiteral("olena");
        // The groupRule rows treat activeGroups as the running session's groups and listedGroups
        // as the account's current membership, and the advice depends on how the two differ.
        who.activeGroups = {4242};
        who.listedGroups = {4242};
        return who;
    }

    // The lookup result is dereferenced directly; initTestCase has already verified that gid 65534
    // resolves.
    static QString noGroupName() { return QString::fromLocal8Bit(::getgrgid(65534)->gr_name); }

private slots:
    void initTestCase() {
        // the update protocol goes to the data folder: the test's own
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        // Every group text expected below names the group of gid 65534, so the test case stops at
        // once on a host without it.
        QVERIFY(::getgrgid(65534));
    }

    // The engine's reason comes first in Ukrainian, its own text after it
    // in parentheses; the operating system's error number decides.
    void reasons_data() {
        QTest::addColumn<long>("code");
        QTest::addColumn<int>("osError");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        const QString file = QStringLiteral("/data/other.fdb");
        // For a plain path the osError picks the sentence: ENOENT says the file was not found.
        QTest::newRow("missing file")
            << 335544344L << ENOENT << file << "Файл бази даних <b>/data/other.fdb</b> не знайдено.";
        // EACCES blames either the file or the embedded server's lock folder, since the engine
        // cannot tell which.
        QTest::newRow("file closed") << 335544344L << EACCES << file
                                     << "Немає доступу до бази даних <b>/data/other.fdb</b> або до теки "
                                        "блокувань вбудованого сервера Firebird.";
        QTest::newRow("lock folder closed")
            << 335544373L << EACCES << file
            << "Немає доступу до бази даних <b>/data/other.fdb</b> або до теки "
               "блокувань вбудованого сервера Firebird.";
        // The same code and EACCES on a name with a server prefix point at the server instead of
        // the lock folder.
        QTest::newRow("server file closed")
            << 335544344L << EACCES << "db1:/srv/x.fdb"
            << "Немає доступу до бази даних <b>db1:/srv/x.fdb</b> на сервері.";
        // Rows with osError 0 are decided by the engine code alone.
        QTest::newRow("wrong login") << 335544472L << 0 << "db1:/srv/x.fdb"
                                     << "Ім'я користувача або пароль не підходять для бази даних "
                                        "<b>db1:/srv/x.fdb</b>.";
        QTest::newRow("server down")
            << 335544721L << 0 << "db1/3051:/srv/x.fdb"
            << "Сервер бази даних <b>db1/3051:/srv/x.fdb</b> недоступний: перевірте ім'я "
               "сервера і чи він працює.";
        QTest::newRow("server cannot open the file")
            << 335544344L << 0 << "db1:/srv/x.fdb"
            << "Файл бази даних <b>db1:/srv/x.fdb</b> не вдалося відкрити: "
               "його немає або до нього немає доступу.";
        // A code with no rule of its own gets the generic sentence.
        QTest::newRow("anything else")
            << 335544323L << 0 << file << "Не вдалося приєднатися до бази даних <b>/data/other.fdb</b>.";
    }
    void reasons() {
        QFETCH(long, code);
        QFETCH(int, osError);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // The engine text holds markup characters and a second line, so the expected output shows
        // < and > escaped while the newline is kept as it is.
        const FbError error(QStringLiteral("engine <said>\nsecond line"), code, osError);
        // With no program folder given, the expected text carries no group advice.
        const QString text = DatabaseAccessAdvice::openFailureText(error, name, QString(), stranger());
        // The layout is: font prefix, the fixed opening sentence, the reason, then the engine's
        // own text in parentheses after a line break.
        QCOMPARE(text, QStringLiteral("<font size=\"2\">Помилка приєднання до бази даних. ") + reason +
                           QStringLiteral("<br>(engine &lt;said&gt;\nsecond line)"));
    }

    // The real engine's error for a missing embedded file carries the
    // system's reason, and for the program folder's database the commands.
    void missingDefaultDatabaseNamesTheCommands() {
        QTemporaryDir program;
        // The temporary folder holds no database, so the default name points at a file that does
        // not exist.
        const ConnectorSite site{program.path(), FbTestEnv::sysdbaPassword(), false};
        FbDatabase db;
        db.setDatabaseName(site.defaultDatabaseName());
        db.setParams(FbTestEnv::sysdbaParams());
        try {
            // Opening must throw; reaching QFAIL means a missing file was opened.
            db.open();
            QFAIL("a missing file opened");
        } catch (const FbError& e) {
            // The real engine reports ENOENT as the FbError's osError, which selects the
            // missing-file sentence.
            QCOMPARE(e.osError(), ENOENT);
            const QString text = DatabaseStartCheck::noConnectionText(e, site.defaultDatabaseName(), site,
                                                                      ProcessIdentity::current());
            const QString path = site.defaultDatabaseName();
            // The text names the connector database, then the file, then a note that it is the
            // program folder's database; the create and update commands follow.
            QVERIFY2(text.startsWith(QStringLiteral("<font size=\"2\">Відсутнє підключення до бази даних "
                                                    "<b>ZQ Connect</b>.<br>Файл бази даних <b>") +
                                     path +
                                     QStringLiteral("</b> не знайдено.<br>Це база даних теки програми")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("<b>zqc-admin create-db ") + path + QStringLiteral("</b>")));
            QVERIFY(text.contains(QStringLiteral("<b>zqc-admin update-db ") + path + QStringLiteral("</b>")));
            // The engine's text is trimmed and escaped before it goes into the parentheses, and
            // the closing sentence comes right after them.
            QVERIFY(
                text.contains(QStringLiteral("<br>(") + e.text().trimmed().toHtmlEscaped() +
                              QStringLiteral(")<br>Робота з програмою ZQ Office™. ZQ Connect неможлива.")));
        }
        // without a reason, the fixed sentences only
        QCOMPARE(
            DatabaseStartCheck::noConnectionText(std::nullopt, QString(), site, ProcessIdentity::current()),
            QStringLiteral("<font size=\"2\">Відсутнє підключення до бази даних <b>ZQ Connect</b>.<br>"
                           "Робота з програмою ZQ Office™. ZQ Connect неможлива."));
    }

    // A shared installation: who lacks the group is told its name, the
    // administrator's command with the user's name and to log in again.
    void groupRule_data() {
        QTest::addColumn<QList<unsigned>>("active");
        QTest::addColumn<QList<unsigned>>("listed");
        QTest::addColumn<unsigned>("uid");
        QTest::addColumn<QString>("advice"); // "" = member, no advice
        QTest::newRow("not in the group")
            << QList<unsigned>{4242} << QList<unsigned>{4242} << 4242u
            << "Базою даних ZQ Connect цього комп'ютера користуються лише члени групи "
               "<b>GROUP</b>, а користувач <b>olena</b> до неї не входить.<br>"
               "Адміністратор комп'ютера (root) додає його до групи командою:<br>"
               "<b>adduser olena GROUP</b><br>Після цього вийдіть із системи та "
               "увійдіть знову.";
        // The account is listed in the group but the session's groups predate that, so the advice
        // is to log in again rather than to be added.
        QTest::newRow("added, session older")
            << QList<unsigned>{4242} << QList<unsigned>{4242, 65534} << 4242u
            << "Користувача <b>olena</b> уже додано до групи <b>GROUP</b>, але "
               "цей сеанс почався раніше: вийдіть із системи та увійдіть знову, "
               "тоді доступ з'явиться.";
        // A member and root both get empty advice.
        QTest::newRow("member") << QList<unsigned>{4242, 65534} << QList<unsigned>{4242, 65534} << 4242u
                                << "";
        QTest::newRow("root") << QList<unsigned>{0} << QList<unsigned>{0} << 0u << "";
    }
    void groupRule() {
        QFETCH(QList<unsigned>, active);
        QFETCH(QList<unsigned>, listed);
        QFETCH(unsigned, uid);
        QFETCH(QString, advice);
        // The real group name is known only at run time, so the placeholder is filled in here.
        advice.replace(QStringLiteral("GROUP"), noGroupName());
        QTemporaryDir program;
        // Needs root for the chown inside.
        makeSharedDbFolder(program.path());
        ProcessIdentity who = stranger();
        who.uid = uid;
        who.activeGroups = active;
        who.listedGroups = listed;
        // The folder's group and mode alone make the installation shared, whatever the identity's
        // membership.
        const SharedInstallation shared = DatabaseAccessAdvice::sharedInstallation(program.path(), who);
        QVERIFY(shared.shared);
        QCOMPARE(shared.group, noGroupName());
        QCOMPARE(DatabaseAccessAdvice::groupAdvice(shared, who), advice);

        // the engine's "Permission denied" on the lock folder gets the same advice
        const FbError denied(QStringLiteral("operating system directive access failed\n-Permission denied"),
                             335544373L, EACCES);
        const QString dbName = program.path() + QStringLiteral("/local/db/zqconnect.fd2");
        // With the program folder given, a database under its shared folder gets the group advice
        // for non-members.
        const QString text = DatabaseAccessAdvice::openFailureText(denied, dbName, program.path(), who);
        // A member or root must not be shown the adduser command.
        QVERIFY2(advice.isEmpty() ? !text.contains(QStringLiteral("adduser")) : text.contains(advice),
                 qPrintable(text));
        QVERIFY(text.endsWith(
            QStringLiteral("<br>(operating system directive access failed\n-Permission denied)")));

        // and the start warns before it tries, instead of making a database
        ScriptedPrompt prompt({mrOk, mrNo});
        const ConnectorSite site{program.path(), FbTestEnv::sysdbaPassword(), false};
        // wouldAsk predicts a prompt for every row: a warning for non-members and the offer to
        // create for members and root.
        QVERIFY(DatabaseStartCheck::wouldAsk(dbName, site, who));
        // beforeConnecting returns true only when it made a database, which no row does here.
        QVERIFY(!DatabaseStartCheck::beforeConnecting(dbName, site, prompt, who, {}));
        if (advice.isEmpty()) {
            // a member is offered the missing database instead
            QCOMPARE(prompt.shown().size(), 1);
            QCOMPARE(prompt.shown().first().kind, MessageKind::Confirmation);
        } else {
            QCOMPARE(prompt.shown().size(), 1);
            QCOMPARE(prompt.shown().first().html,
                     QStringLiteral("<font size=\"2\">Немає доступу до бази даних <b>ZQ Connect</b> цього "
                                    "комп'ютера.<br>") +
                         advice);
            QCOMPARE(prompt.shown().first().kind, MessageKind::Warning);
        }
        // Neither the warning nor the declined offer leaves a file behind.
        QVERIFY(!QFileInfo::exists(dbName));
    }

    // What the start may attach before its window's toolkit is up: only
    // where the check before connecting asks nothing.
    void wouldAskAsTheCheckAsks_data() {
        QTest::addColumn<QString>("name"); // DEFAULT: the program folder's database
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("asks");
        // A server name never prompts, even when its host is localhost.
        QTest::newRow("server") << "localhost:/srv/zqtest/x.fdb" << false << false;
        // A local file other than the default is never offered for creation.
        QTest::newRow("another file") << "OTHER" << false << false;
        QTest::newRow("default, missing") << "DEFAULT" << false << true;
        QTest::newRow("default, there") << "DEFAULT" << true << false;
    }
    void wouldAskAsTheCheckAsks() {
        QFETCH(QString, name);
        QFETCH(bool, present);
        QFETCH(bool, asks);
        QTemporaryDir program;
        const ConnectorSite site{program.path(), FbTestEnv::sysdbaPassword(), false};
        // The placeholders become paths inside the per-row temporary folder.
        if (name == QLatin1String("DEFAULT")) name = site.defaultDatabaseName();
        if (name == QLatin1String("OTHER")) name = program.filePath(QStringLiteral("other.fdb"));
        if (present) {
            // An empty file is enough, because only its existence matters to the check.
            QVERIFY(QDir().mkpath(QFileInfo(name).path()));
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const ProcessIdentity who = ProcessIdentity::current();
        QCOMPARE(DatabaseStartCheck::wouldAsk(name, site, who), asks);
        // Answering No keeps a missing default database from being made.
        ScriptedPrompt prompt({mrNo});
        QVERIFY(!DatabaseStartCheck::beforeConnecting(name, site, prompt, who, {}));
        // The prediction must match whether beforeConnecting actually showed anything.
        QCOMPARE(!prompt.shown().isEmpty(), asks);
    }

    // The installed layout as a stranger meets it: the program folder's
    // local/db is a link into the service account's home, which is closed
    // to others, so not even the shared folder can be looked at. The group
    // that closes it is named all the same.
    void installedLayoutSeenByAStranger() {
        QTemporaryDir root;
        // A QTemporaryDir is private to its owner; opening it to others lets the unprivileged
        // child reach the folders inside.
        QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                       QFile::ExeGroup));
        const QString home = root.filePath(QStringLiteral("var"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/local/db")));
        // The home and its local folder become 0750 and owned by nobody:nogroup, so an outsider
        // cannot pass through them.
        for (const QString& f : {home, home + QStringLiteral("/local")}) {
            QCOMPARE(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(f).constData(), 0750), 0);
        }
        const QString db = home + QStringLiteral("/local/db");
        // The shared database folder inside is setgid and open to its group only.
        QCOMPARE(::chown(QFile::encodeName(db).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(db).constData(), 02770), 0);
        const QString program = root.filePath(QStringLiteral("opt"));
        QVERIFY(QDir().mkpath(program + QStringLiteral("/local")));
        // The program folder's local/db is a symbolic link to that folder, as the installed layout
        // has it.
        QVERIFY(QFile::link(db, program + QStringLiteral("/local/db")));

        // the check runs as the stranger, in a child
        int pipeFds[2];
        // The child reports its finding as text through the pipe, and the parent compares it with
        // QtTest.
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            QByteArray answer = "setuid failed";
            // Supplementary groups go first, then the gid, then the uid, because once the uid
            // changes root's right to change groups is gone.
            if (::setgroups(0, nullptr) == 0 && ::setgid(4243) == 0 && ::setuid(4243) == 0) {
                ProcessIdentity who = ProcessIdentity::current();
                who.userName = QStringLiteral("taras");
                const SharedInstallation shared = DatabaseAccessAdvice::sharedInstallation(program, who);
                // The answer has the form "shared member group"; the parent expects 1, 0 and the
                // group's name.
                answer = QByteArray::number(shared.shared) + ' ' + QByteArray::number(shared.member) + ' ' +
                         shared.group.toUtf8();
            }
            (void)!::write(pipeFds[1], answer.constData(), size_t(answer.size()));
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // The buffer is larger than any answer, and got tells how many bytes actually arrived.
        QByteArray answer(256, '\0');
        const ssize_t got = ::read(pipeFds[0], answer.data(), size_t(answer.size()));
        ::close(pipeFds[0]);
        int status = 0;
        // The child is reaped before its answer is judged.
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A failed read returns -1, which is clamped to 0 so the comparison fails on an empty
        // answer instead of truncating to a negative size.
        answer.truncate(qMax<ssize_t>(got, 0));
        // The stranger cannot look into the closed home, yet the installation is reported shared,
        // the stranger as no member, and the group is still named.
        QCOMPARE(QString::fromUtf8(answer), QStringLiteral("1 0 ") + noGroupName());
    }

    // A program folder without its database: Yes makes it in place, at the
    // version the program needs; No leaves everything as it was.
    void offerMakesTheDefaultDatabase_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(mrYes);
        QTest::newRow("no") << int(mrNo);
        // The dialog closed without a button must act exactly like No.
        QTest::newRow("closed") << int(mrNone);
    }
    void offerMakesTheDefaultDatabase() {
        QFETCH(int, answer);
        QTemporaryDir program;
        // The local folder exists, so only the database is missing; creationFailureIsSaid covers a
        // blocked local folder.
        QVERIFY(QDir(program.path()).mkdir(QStringLiteral("local")));
        const ConnectorSite site{program.path(), FbTestEnv::sysdbaPassword(), false};
        const QString path = site.defaultDatabaseName();
        // Only the exact default path counts as missing; a server prefix or another file in the
        // program folder does not.
        QVERIFY(DatabaseStartCheck::isMissingDefault(path, site));
        QVERIFY(!DatabaseStartCheck::isMissingDefault(QStringLiteral("localhost:") + path, site));
        QVERIFY(!DatabaseStartCheck::isMissingDefault(program.path() + QStringLiteral("/other.fdb"), site));

        ScriptedPrompt prompt({answer});
        QStringList lines;
        bool busy = false;
        // The first callback collects the update protocol lines and the second marks the busy
        // state; both only matter when the answer is Yes.
        const bool made = DatabaseStartCheck::beforeConnecting(
            path, site, prompt, ProcessIdentity::current(), [&lines](const QString& l) { lines << l; },
            [&busy] { busy = true; });
        QCOMPARE(prompt.shown().size(), 1);
        const ScriptedPrompt::Shown& offer = prompt.shown().first();
        QCOMPARE(offer.kind, MessageKind::Confirmation);
        // Only Yes and No are offered.
        QCOMPARE(offer.buttons, Buttons(MessageButton::Yes | MessageButton::No));
        // The path fills all three %1 places: the file name and both commands.
        QCOMPARE(offer.html,
                 QStringLiteral("<font size=\"2\">У теці програми ще немає бази даних <b>ZQ Connect</b> "
                                "(<b>%1</b>).<br>Створити її зараз? Буде створено нову базу даних і "
                                "оновлено її вбудованим пакетом оновлення (щонайменше до версії 1.002), як це роблять "
                                "команди<br>"
                                "<b>zqc-admin create-db %1</b><br><b>zqc-admin update-db %1</b>")
                     .arg(path));
        // The return value, the busy call and the file's existence all follow the answer: only Yes
        // makes anything.
        QCOMPARE(made, answer == mrYes);
        QCOMPARE(busy, answer == mrYes);
        QCOMPARE(QFileInfo::exists(path), answer == mrYes);
        if (answer != mrYes) return;
        // The folder holding the new database must not be readable by others.
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & QFile::ReadOther,
                 QFile::Permissions());
        // The offer promises at least 1.002, but the embedded package brings the new database to
        // 1.003.
        QVERIFY2(lines.contains(QStringLiteral("Базу даних ZQ Connect оновлено до версії 1.003")),
                 qPrintable(lines.join('\n')));

        // the start then opens it as it opens any default database
        TZQDataBaseModule dm;
        // The data module opens the new file with the test setup's SYSDBA parameters, as the start
        // opens any default database.
        dm.CDatabase.setDatabaseName(path);
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        dm.CDatabase.open();
        QString version;
        dm.GetVerCurBase(version);
        QCOMPARE(version, QStringLiteral("1.003"));
        FbTransaction tr(dm.CDatabase, FbTransaction::ReadOnly);
        tr.start();
        FbQuery q(tr);
        // The organisations table must be queryable; the count itself is not checked.
        q.prepare(QStringLiteral("select count(*) from ZQC_SET_MAIN"));
        q.open();
        QVERIFY(q.next());
        q.close();
        tr.commit();
        dm.CDatabase.close();
        // once there, nothing is asked again
        ScriptedPrompt again;
        QVERIFY(!DatabaseStartCheck::beforeConnecting(path, site, again, ProcessIdentity::current(), {}));
        QVERIFY(again.shown().isEmpty());
    }

    // A database that cannot be made is said with the reason, nothing left behind.
    void creationFailureIsSaid() {
        QTemporaryDir program;
        const QString blocker = program.filePath(QStringLiteral("local"));
        QFile file(blocker); // a file where the folder should be
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const ConnectorSite site{program.path(), FbTestEnv::sysdbaPassword(), false};
        // Yes accepts the offer and Ok dismisses the error that follows.
        ScriptedPrompt prompt({mrYes, mrOk});
        QVERIFY(!DatabaseStartCheck::beforeConnecting(site.defaultDatabaseName(), site, prompt,
                                                      ProcessIdentity::current(), {}));
        // Exactly two messages: the offer, then the error.
        QCOMPARE(prompt.shown().size(), 2);
        QCOMPARE(prompt.shown().last().kind, MessageKind::Error);
        const QString error = prompt.shown().last().html;
        QVERIFY2(error.startsWith(QStringLiteral("<font size=\"2\">Не вдалося створити базу даних <b>") +
                                  site.defaultDatabaseName() + QStringLiteral("</b>.<br>Каталог <b>")),
                 qPrintable(error));
        // The reason comes last, in parentheses.
        QVERIFY(error.endsWith(QLatin1Char(')')));
        // The failed attempt leaves the blocking file as it was.
        QVERIFY(QFileInfo(blocker).isFile());
    }
};

QTEST_GUILESS_MAIN(TestDatabaseStartCheck)
#include "tst_database_start_check.moc"
