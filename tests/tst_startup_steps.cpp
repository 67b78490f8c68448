/*
 * Tests the start-up helpers: recognising the auto-start switch among the arguments, setting the
 * process locale formats, and creating the program and data folders. The folder tests check that
 * data folders end up private, that a symlink in place of the data folder is left alone, and that
 * a file in place of a folder does not stop the other folders. It also checks the removable-drive
 * test. modeOf reports permission bits through lstat, so it shows a link's own mode rather than
 * its target's, and returns -1 when the path does not exist.
 */
#include <QtTest>

#include "app/StartupSteps.h"
#include "base/DataFolder.h"

#include <sys/stat.h>

namespace {
int modeOf(const QString& path) {
    struct stat st {};
    // Masking with 07777 keeps the permission bits together with the setuid, setgid and sticky
    // bits, so 0700 means exactly owner-only.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class TestStartupSteps : public QObject {
    Q_OBJECT
private slots:
    void autoStartSwitch_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("start");
        // A switch counts only as a whole argument "a", "-a" or "/A" in either case, at any index
        // including 0. "/AUTO" and " /A" do not match.
        QTest::newRow("none") << QStringList{"/opt/zq/ZQConnect"} << false;
        QTest::newRow("lower -a") << QStringList{"/opt/zq/ZQConnect", "-a"} << true;
        QTest::newRow("slash A") << QStringList{"/opt/zq/ZQConnect", "/A"} << true;
        QTest::newRow("bare a") << QStringList{"/opt/zq/ZQConnect", "x", "a"} << true;
        QTest::newRow("index 0 counts") << QStringList{"A"} << true;
        QTest::newRow("longer word") << QStringList{"/opt/zq/ZQConnect", "/AUTO"} << false;
        QTest::newRow("padded") << QStringList{"/opt/zq/ZQConnect", " /A"} << false;
    }
    void autoStartSwitch() {
        QFETCH(QStringList, args);
        QFETCH(bool, start);
        QCOMPARE(startup::wantsAutoStartService(args), start);
    }
    // Whatever the system's locale (the tests run under C), what Qt shows is
    // Ukrainian; the program's own numbers and short dates keep their form.
    void formats() {
        // Starts from the C locale, so the Ukrainian checks below can only pass because
        // applyProcessFormats changed the default.
        QLocale::setDefault(QLocale::c());
        startup::applyProcessFormats();
        QCOMPARE(QLocale().language(), QLocale::Ukrainian);
        QCOMPARE(QLocale().monthName(12, QLocale::LongFormat), QStringLiteral("грудня"));
        QCOMPARE(QLocale().toString(QDate(2023, 12, 4), QStringLiteral("d MMMM yyyy")), QStringLiteral("4 грудня 2023"));
        QCOMPARE(QString::number(1234567.5, 'f', 1), QStringLiteral("1234567.5"));
        // The program's short date is day/month/year with two-digit day and month, for example 4
        // April 2023 gives "04/04/2023".
        QCOMPARE(QDate(2023, 4, 4).toString(startup::shortDateFormat()), QStringLiteral("04/04/2023"));
    }
    void foldersCreated() {
        QTemporaryDir program, data;
        // An earlier version left the data folder open to others; the umask
        // would leave new folders so too.
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("ZQConnect")));
        const QString existing = data.filePath(QStringLiteral("ZQConnect"));
        // A pre-existing data folder at 0755 must be tightened to 0700, not just left as found.
        QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0755) == 0);
        // Under umask 022 a plain mkdir would give 0755, so a 0700 result shows the mode was set
        // explicitly. The old umask is restored right after.
        const mode_t umaskBefore = ::umask(022);
        startup::createProgramFolders(program.path());
        startup::createDataFolders(data.path());
        ::umask(umaskBefore);
        for (const char* d : {"EULib", "Cert"}) QVERIFY(QDir(program.path()).exists(QLatin1String(d)));
        const QDir folder(data.filePath(QStringLiteral("ZQConnect")));
        QCOMPARE(modeOf(folder.path()), 0700);
        for (const char* d : {"Log", "Update", "XML", "XLS"}) {
            QVERIFY(folder.exists(QLatin1String(d)));
            QCOMPARE(modeOf(folder.filePath(QLatin1String(d))), 0700);
        }
    }
    // A link where the data folder belongs is neither followed nor changed.
    void privateFolderNeverThroughLink() {
        QTemporaryDir data, elsewhere;
        // The link target is 0755, so any chmod that went through the link would show up as a
        // changed mode.
        QVERIFY(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755) == 0);
        const QString link = data.filePath(QStringLiteral("ZQConnect"));
        QVERIFY(QFile::link(elsewhere.path(), link));
        // makePrivateFolder refuses a symlink outright, and createDataFolders then leaves it
        // alone.
        QVERIFY(!makePrivateFolder(link));
        startup::createDataFolders(data.path());
        QCOMPARE(modeOf(elsewhere.path()), 0755);
    }
    void folderErrorsIgnored() {
        // A file where a folder should be: nothing is created, nothing thrown.
        QTemporaryDir program;
        // A plain file named EULib takes that folder's place.
        QFile f(program.filePath(QStringLiteral("EULib")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        startup::createProgramFolders(program.path());
        // Cert is still created, so one failed folder does not stop the rest.
        QVERIFY(QDir(program.path()).exists(QStringLiteral("Cert")));
    }
    void fixedDiskIsNotRemovable() {
        QVERIFY(!startup::isOnRemovableDrive(QCoreApplication::applicationFilePath()));
        // A path that does not exist is reported as not removable rather than failing.
        QVERIFY(!startup::isOnRemovableDrive(QStringLiteral("/no/such/file")));
    }
};

QTEST_GUILESS_MAIN(TestStartupSteps)
#include "tst_startup_steps.moc"
