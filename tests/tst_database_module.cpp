/*
 * Exercises TZQDataBaseModule's opening of the connector Firebird database against real embedded
 * and server databases, with a fresh temporary program folder and registry file for each test.
 * Most cases call OpenConnectorDatabase with a ConnectorSite from site() and a dialog callback
 * that counts its calls. They then check the connection, the parameters and library used, and what
 * was written back to DBUser, DBUserPass and ZQConnectFileDB. The split path, startConnectorOpen
 * and then finishConnectorOpen, is tested on its own. So are GetVerCurBase's version string and
 * TestNewZQInfo, which writes a newer program image from ZQC_UP_PROG as ZQConnect.e32. The secret
 * key file is set once for the run in initTestCase.
 */
#include <QtTest>

#include "app/DatabaseStartCheck.h"
#include "config/Registry.h"
#include "config/SecretProtection.h"
#include "data/ConnectorSchema.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbError.h"
#include "support/FbTestEnv.h"

#include <cerrno>

// The opening rules of the connector database: registry values, defaults,
// portable mode, the connection dialog and what is written back.
class TestDatabaseModule : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Recreated by init() before every test, so each case starts with an empty program folder and
    // a registry file with no values.
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<Registry> m_registry;

    // The second field is the deployment's default password. The tests expect it as PASSWORD in
    // the connection parameters when nothing is stored. The portable argument selects portable
    // mode.
    ConnectorSite site(bool portable = false) const {
        return ConnectorSite{m_program->path(), QStringLiteral("deploy-default"), portable};
    }
    // A connector database at the program folder's default place (embedded).
    void createDefaultDatabase() {
        // Creates the parent folder of the default database path, creates the database with the
        // connector schema, and closes it so the module under test opens it itself.
        const QString path = site().defaultDatabaseName();
        QDir().mkpath(QFileInfo(path).path());
        FbDatabase db;
        db.setDatabaseName(path);
        db.setParams(FbTestEnv::sysdbaParams());
        db.create();
        ConnectorSchema::createConnectorDatabase(db);
        db.close();
    }
    // A dialog that only counts its calls and returns false, as a cancelled dialog would. The
    // counter pointed to must outlive the returned function.
    static ConnectionDialog noDialog(int* calls) {
        return [calls](FbDatabase&, ConnectionFields&) {
            ++*calls;
            return false;
        };
    }

private slots:
    // The key file is set once for the whole run, inside m_home, so protect and unprotect in the
    // test use the same key as the module.
    void initTestCase() {
        SecretProtection::setKeyFilePath(m_home.filePath(QStringLiteral("key")));
    }
    void init() {
        m_program = std::make_unique<QTemporaryDir>();
        m_registry = std::make_unique<Registry>(m_program->filePath(QStringLiteral("registry.ini")));
    }

    // With an empty registry the module opens the default database at once with user SYSDBA and
    // the deployment default password, without the dialog. It returns an empty user, stores DBUser
    // and a protected DBUserPass, and writes no ZQConnectFileDB.
    void firstStartUsesDefaultsAndRemembersCredentials() {
        createDefaultDatabase();
        TZQDataBaseModule dm;
        int dialogs = 0;
        bool connected = false;
        const QString user = dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QVERIFY(dm.CDatabase.connected());
        QCOMPARE(dialogs, 0);
        QVERIFY(user.isEmpty());
        QCOMPARE(dm.CDatabase.databaseName(), site().defaultDatabaseName());
        QCOMPARE(dm.CDatabase.params(), (QStringList{"lc_ctype=UTF8", "USER_NAME=SYSDBA", "PASSWORD=deploy-default"}));
        QCOMPARE(m_registry->readString(QString(), QStringLiteral("DBUser")), QStringLiteral("SYSDBA"));
        const QString stored = m_registry->readString(QString(), QStringLiteral("DBUserPass"));
        QVERIFY(SecretProtection::isProtected(stored));
        QCOMPARE(SecretProtection::unprotect(stored, SecretProtection::DBUserPassForm), QStringLiteral("deploy-default"));
        QVERIFY(!m_registry->valueExists(QString(), QStringLiteral("ZQConnectFileDB")));
        // The password never reaches the settings file in the clear.
        m_registry->sync();
        QFile file(m_registry->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("deploy-default"));
    }

    // A start with the login already stored (protected) writes nothing: the
    // stored form stays byte for byte (a legacy form is rewritten, below).
    void sameLoginIsNotWrittenAgain() {
        createDefaultDatabase();
        // The dialog counter and connected flag are shared by both opens, and the dialog count
        // must stay 0 across both.
        int dialogs = 0;
        bool connected = false;
        {
            TZQDataBaseModule dm;
            dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
            QVERIFY(connected);
        }
        const QString stored = m_registry->readString(QString(), QStringLiteral("DBUserPass"));
        QVERIFY(SecretProtection::isProtected(stored));
        {
            TZQDataBaseModule dm;
            dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
            QVERIFY(connected);
        }
        QCOMPARE(m_registry->readString(QString(), QStringLiteral("DBUserPass")), stored);
        QCOMPARE(dialogs, 0);
    }

    // The stored password "wrong" fails, so the dialog is shown prefilled with the registry's
    // values. The dialog supplies the real password and opens the database itself. The module then
    // returns the user and keeps the server path, and a second start with the written-back login
    // needs no dialog.
    void dialogValuesAreWrittenBackAndUsedNextTime() {
        FbTestEnv server(FbTestEnv::Server, FbTestEnv::WithSchema);
        m_registry->writeString(QString(), QStringLiteral("ZQConnectFileDB"), server.connectionString());
        m_registry->writeString(QString(), QStringLiteral("DBUser"), QStringLiteral("SYSDBA"));
        m_registry->writeString(QString(), QStringLiteral("DBUserPass"), SecretProtection::protect(QStringLiteral("wrong")));

        ConnectionFields seen;
        auto dialog = [&](FbDatabase& db, ConnectionFields& fields) {
            seen = fields;
            fields.password = FbTestEnv::sysdbaPassword();
            // The dialog must set the parameters and open db itself; its true result goes with an
            // open attachment.
            db.setParams(connectorParams(fields.user, fields.password));
            db.open();
            return true;
        };
        {
            TZQDataBaseModule dm;
            bool connected = false;
            const QString user = dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), dialog, connected);
            QVERIFY(connected);
            QCOMPARE(user, QStringLiteral("SYSDBA"));
            QCOMPARE(seen.database, server.connectionString());
            QCOMPARE(seen.password, QStringLiteral("wrong"));
        }
        QCOMPARE(m_registry->readString(QString(), QStringLiteral("ZQConnectFileDB")), server.connectionString());
        TZQDataBaseModule again;
        int dialogs = 0;
        bool connected = false;
        again.OpenConnectorDatabase(again.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QCOMPARE(dialogs, 0);
    }

    // The registry names a database that cannot be opened. The dialog is shown once and cancels,
    // after which connected is false and no DBUser is written. connected starts as true to show
    // that the call sets it.
    void cancelledDialogLeavesRegistryAlone() {
        m_registry->writeString(QString(), QStringLiteral("ZQConnectFileDB"),
                                QStringLiteral("localhost:/srv/zqtest/no-such-database.fdb"));
        TZQDataBaseModule dm;
        int dialogs = 0;
        bool connected = true;
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(!connected);
        QVERIFY(!dm.CDatabase.connected());
        QCOMPARE(dialogs, 1);
        QVERIFY(!m_registry->valueExists(QString(), QStringLiteral("DBUser")));
    }

    // The first try is attached on a worker thread: the database being
    // opened stays closed, whatever the worker did, until the finish hands
    // the attachment over; from then on it works from this thread.
    void firstTryIsHandedOverAtTheFinish() {
        createDefaultDatabase();
        TZQDataBaseModule dm;
        const std::unique_ptr<ConnectorOpening> opening =
            dm.startConnectorOpen(dm.CDatabase, *m_registry, 0, site());
        // waitFor only waits for the worker. The module's CDatabase must still be closed but
        // already carry the default name.
        QVERIFY(opening->waitFor(60000));
        QVERIFY(!dm.CDatabase.connected());
        QCOMPARE(dm.CDatabase.databaseName(), site().defaultDatabaseName());
        int dialogs = 0;
        bool connected = false;
        // The finish takes over the worker's attachment. No dialog is needed, and DBUser is
        // written as in a direct open.
        dm.finishConnectorOpen(*opening, dm.CDatabase, *m_registry, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QVERIFY(dm.CDatabase.connected());
        QCOMPARE(dialogs, 0);
        QString version;
        // A version query after the hand-over shows the attachment works from this thread.
        dm.GetVerCurBase(version);
        QCOMPARE(version, QStringLiteral("1.000"));
        QCOMPARE(m_registry->readString(QString(), QStringLiteral("DBUser")), QStringLiteral("SYSDBA"));
    }

    // A first try that fails on the worker leaves the same reason for the
    // start's guidance as one made on the window's thread: the engine's
    // error and the name tried, which the warning names in Ukrainian.
    void failedFirstTryKeepsItsReasonForTheGuidance() {
        // No database exists in the fresh program folder, so the worker's attempt fails with
        // ENOENT. The dialog is offered the default name, SYSDBA and the deployment default
        // password, and it returns db.connected(), which is false here.
        TZQDataBaseModule dm;
        ConnectionFields offered;
        int dialogs = 0;
        bool connected = true;
        const std::unique_ptr<ConnectorOpening> opening =
            dm.startConnectorOpen(dm.CDatabase, *m_registry, 0, site());
        dm.finishConnectorOpen(
            *opening, dm.CDatabase, *m_registry, site(),
            [&](FbDatabase& db, ConnectionFields& fields) {
                ++dialogs;
                offered = fields;
                return db.connected();
            },
            connected);
        QVERIFY(!connected);
        QVERIFY(!dm.CDatabase.connected());
        QCOMPARE(dialogs, 1);
        QCOMPARE(offered.database, site().defaultDatabaseName());
        QCOMPARE(offered.user, QStringLiteral("SYSDBA"));
        QCOMPARE(offered.password, QStringLiteral("deploy-default"));
        // The engine error and the name that was tried stay available from the module after the
        // finish.
        QVERIFY(dm.firstOpenError());
        QCOMPARE(dm.firstOpenError()->osError(), ENOENT);
        QCOMPARE(dm.firstOpenName(), site().defaultDatabaseName());
        // The start check's text must show the tried file as not found. It must also quote the
        // engine's trimmed, HTML-escaped message between line breaks.
        const QString text = DatabaseStartCheck::noConnectionText(dm.firstOpenError(), dm.firstOpenName(),
                                                                  site(), ProcessIdentity::current());
        QVERIFY2(text.contains(QStringLiteral("Файл бази даних <b>") + site().defaultDatabaseName() +
                               QStringLiteral("</b> не знайдено.")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<br>(") +
                              dm.firstOpenError()->text().trimmed().toHtmlEscaped() +
                              QStringLiteral(")<br>")));
    }

    // A start that ends before the finish (a termination signal, an error
    // while the window was built) leaves no attachment of the worker behind.
    void unfinishedOpeningLeavesNoAttachment() {
        createDefaultDatabase();
        {
            // The module and the opening are destroyed without a finish. A fresh attachment
            // afterwards counts the non-system rows in MON$ATTACHMENTS and must find only itself.
            TZQDataBaseModule dm;
            const std::unique_ptr<ConnectorOpening> opening =
                dm.startConnectorOpen(dm.CDatabase, *m_registry, 0, site());
        }
        FbDatabase db;
        db.setDatabaseName(site().defaultDatabaseName());
        db.setParams(FbTestEnv::sysdbaParams());
        db.open();
        FbTransaction tr(db);
        FbQuery q(tr);
        q.prepare(QStringLiteral("Select Count(*) CNT From MON$ATTACHMENTS Where MON$SYSTEM_FLAG = 0"));
        q.open();
        QVERIFY(q.next());
        QCOMPARE(q.asInt(QStringLiteral("CNT")), 1); // this one
    }

    // DBUserPass holds plain Base64 of the real password, an unprotected form that must still
    // connect without the dialog.
    void legacyBase64PasswordIsAccepted() {
        FbTestEnv server(FbTestEnv::Server, FbTestEnv::WithSchema);
        m_registry->writeString(QString(), QStringLiteral("ZQConnectFileDB"), server.connectionString());
        m_registry->writeString(QString(), QStringLiteral("DBUser"), QStringLiteral("SYSDBA"));
        m_registry->writeString(QString(), QStringLiteral("DBUserPass"),
                                QString::fromLatin1(FbTestEnv::sysdbaPassword().toLatin1().toBase64()));
        TZQDataBaseModule dm;
        int dialogs = 0;
        bool connected = false;
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        // Rewritten in the protected form after the successful open.
        QVERIFY(SecretProtection::isProtected(m_registry->readString(QString(), QStringLiteral("DBUserPass"))));
    }

    // In portable mode ZQConnectFileDB is ignored. With no database at the default place the open
    // fails, and the dialog is never shown. Once the default database and a local client library
    // link exist, the open uses that library and still writes no DBUser.
    void portableModeIgnoresRegistryAndNeverAsks() {
        m_registry->writeString(QString(), QStringLiteral("ZQConnectFileDB"), QStringLiteral("/elsewhere/x.fdb"));
        TZQDataBaseModule dm;
        int dialogs = 0;
        bool connected = true;
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(true), noDialog(&dialogs), connected);
        QVERIFY(!connected);
        QCOMPARE(dialogs, 0);

        createDefaultDatabase();
        // The program folder's own client library is taken in portable mode.
        QDir().mkpath(m_program->filePath(QStringLiteral("local")));
        // Points the local client library path at the system's libfbclient, so a real library sits
        // where the site looks for it.
        QVERIFY(QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/libfbclient.so.2"), site().localClientLibrary()));
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(true), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QCOMPARE(dm.CDatabase.databaseName(), site().defaultDatabaseName());
        QCOMPARE(dm.CDatabase.libraryName(), site().localClientLibrary());
        QVERIFY(!m_registry->valueExists(QString(), QStringLiteral("DBUser")));
    }

    // Outside portable mode the default client is used, shown by an empty libraryName, until a
    // local library appears in the program folder. The next open then picks the local library.
    void localClientLibraryPreferred() {
        createDefaultDatabase();
        TZQDataBaseModule dm;
        int dialogs = 0;
        bool connected = false;
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QVERIFY(dm.CDatabase.libraryName().isEmpty());
        QVERIFY(QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/libfbclient.so.2"), site().localClientLibrary()));
        dm.OpenConnectorDatabase(dm.CDatabase, *m_registry, 0, site(), noDialog(&dialogs), connected);
        QVERIFY(connected);
        QCOMPARE(dm.CDatabase.libraryName(), site().localClientLibrary());
    }

    void schemaVersion() {
        TZQDataBaseModule dm;
        QString version = QStringLiteral("x");
        dm.GetVerCurBase(version);
        QVERIFY(version.isEmpty()); // not connected

        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        env.db().close();
        dm.CDatabase.open();
        // A freshly created schema reports 1.000.
        dm.GetVerCurBase(version);
        QCOMPARE(version, QStringLiteral("1.000"));
        {
            FbTransaction tr(dm.CDatabase, FbTransaction::ReadWrite);
            FbQuery q(tr);
            // Adds ZQC rows 1.7, 2.3 and 2.1 and an unrelated ZQX row 9.9. The highest ZQC row,
            // 2.3, wins and is shown as 2.003, so the minor part is zero-padded to three digits
            // and ZQX rows are not counted.
            for (auto [hi, lo] : {std::pair{1, 7}, {2, 3}, {2, 1}})
                q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',?,?)"), {hi, lo});
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQX',9,9)"));
            tr.commit();
        }
        dm.GetVerCurBase(version);
        QCOMPARE(version, QStringLiteral("2.003"));
        // An application code with no rows, here D, gives an empty version.
        dm.GetVerCurBase(version, QStringLiteral("D"));
        QVERIFY(version.isEmpty());
        {
            FbTransaction tr(dm.CDatabase, FbTransaction::ReadWrite);
            FbQuery q(tr);
            // A minor part of 1234 beats 3 numerically and is printed in full as 2.1234, so the
            // three digits are a minimum width, not a cut.
            q.exec(QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',2,1234)"));
            tr.commit();
        }
        dm.GetVerCurBase(version);
        QCOMPARE(version, QStringLiteral("2.1234"));
        dm.CDatabase.close();
    }

    void stagedBuild_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("staged");
        // A program of this platform: the test's own executable.
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        const QByteArray elf = self.read(70000);
        QByteArray windows(70000, '\0');
        windows.replace(0, 2, "MZ");
        windows[0x3C] = '\x80';
        windows.replace(0x80, 6, QByteArray("PE\0\0\x64\x86", 6));
        QTest::newRow("newer") << "1.0.0.22" << elf << true;
        QTest::newRow("same") << "1.0.0.21" << elf << false;
        QTest::newRow("older") << "1.0.0.20" << elf << false;
        QTest::newRow("newer but empty image") << "1.0.0.22" << QByteArray() << false;
        QTest::newRow("newer but not a program") << "1.0.1" << QByteArray("<xml/>") << false;
        QTest::newRow("newer but another platform's program") << "1.0.1" << windows << false;
        // An empty version string and a missing row (a null QString) must both stage nothing.
        QTest::newRow("no version") << "" << elf << false;
        QTest::newRow("no row") << QString() << elf << false;
    }
    void stagedBuild() {
        QFETCH(QString, stored);
        QFETCH(QByteArray, image);
        QFETCH(bool, staged);
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::WithSchema);
        // A null stored value skips the insert, which gives the no-row case. An empty image is
        // inserted as a NULL blob.
        if (!stored.isNull()) {
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.prepare(QStringLiteral("Insert Into ZQC_UP_PROG (UP_APP, UP_VER, UP_PROG) Values ('ZQC', ?, ?)"));
            q.bind(0, stored);
            if (image.isEmpty()) q.bindNull(1); else q.bindBlob(1, image);
            q.execute();
            tr.commit();
        }
        env.db().close();
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        QVERIFY(!dm.TestNewZQInfo(QStringLiteral("1.0.0.21"), m_program->path())); // not connected
        dm.CDatabase.open();
        // Once connected, the result must match staged, and ZQConnect.e32 appears in the program
        // folder exactly when it does, holding the stored bytes.
        QCOMPARE(dm.TestNewZQInfo(QStringLiteral("1.0.0.21"), m_program->path()), staged);
        const QString file = m_program->filePath(QStringLiteral("ZQConnect.e32"));
        QCOMPARE(QFile::exists(file), staged);
        if (staged) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), image);
        }
        dm.CDatabase.close();
    }

    // In a database without the version table the version comes back empty instead of failing. The
    // x it starts with shows that the call clears an earlier value.
    void missingVersionTableGivesEmpty() {
        FbTestEnv env(FbTestEnv::Embedded, FbTestEnv::Empty);
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(env.connectionString());
        dm.CDatabase.setParams(FbTestEnv::sysdbaParams());
        env.db().close();
        dm.CDatabase.open();
        QString version = QStringLiteral("x");
        dm.GetVerCurBase(version);
        QVERIFY(version.isEmpty());
        dm.CDatabase.close();
    }
};

QTEST_GUILESS_MAIN(TestDatabaseModule)
#include "tst_database_module.moc"
