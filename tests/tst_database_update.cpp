/*
 * Runs the schema update against real Firebird databases and checks everything it produces. This
 * covers the version text, the step list read from a package index, the version read from
 * ZQC_UP_DB, the protocol lines and file, the recorded version rows and the resulting ZQC_SET_MAIN
 * schema. A DatabaseUpdate is built over an FbDatabase and a script source: either the built-in
 * package or a folder the fixtures write. readSteps marks a step checked by comparing its level
 * with CurVerLo, which ReadDbVersion fills in, and run executes the checked steps in order and
 * returns the error count and the protocol file path. The helpers split the protocol's fixed
 * header and footer from its middle and query the system tables.
 */
#include <QtTest>

#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/PackageScriptSource.h"
#include "support/ConnectorFixtures.h"
#include "support/FbTestEnv.h"
#include "support/UpdateFixtures.h"

#include <sys/stat.h>

using UpdateFixtures::describeLines;
using UpdateFixtures::versionRows;
using VersionRows = QList<std::pair<int, int>>;
using Entries = QMap<QString, QByteArray>;

// Lets FbTestEnv::Kind be a QTest data column, filled by addKindRows.
Q_DECLARE_METATYPE(FbTestEnv::Kind)

namespace {

// lstat does not follow a symbolic link; the mask keeps the permission, setuid, setgid and sticky
// bits, and -1 means the path could not be examined.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Drops seconds and milliseconds because stamps and file names carry minutes only: a run starting
// at 13:55:40 writes 13:55, which would otherwise fall before the start time.
QDateTime toMinute(const QDateTime& t) {
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}

// "Старт 05/04/2024 13:55": the time written lies within [before, after].
void checkStamp(const QString& line, const QString& prefix, const QDateTime& before, const QDateTime& after) {
    QVERIFY2(line.startsWith(prefix), qPrintable(line));
    const QString text = line.mid(prefix.size());
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$")).match(text).hasMatch(),
        qPrintable(line));
    const QDateTime at = QDateTime::fromString(text, QStringLiteral("dd/MM/yyyy hh:mm"));
    // Only the lower bound is truncated; the written minute can never be later than the moment
    // taken after the run.
    QVERIFY2(at >= toMinute(before) && at <= after, qPrintable(line));
}

// The lines between "Старт …" and "Стоп …", checked with the header and footer.
QStringList middleOf(const QStringList& protocol, int errors, const QDateTime& before,
                     const QDateTime& after) {
    const QString ok = QStringLiteral("Поновлення бази даних проведено");
    const QString failed = QStringLiteral("Помилки при поновлені бази даних!");
    // The heading, start, stop, blank and result lines make five, so a shorter protocol cannot be
    // split; the sentinel line makes the caller's comparison fail with something readable.
    if (protocol.size() < 5) {
        qWarning("protocol too short: %s", qPrintable(protocol.join(QLatin1Char('|'))));
        return {QStringLiteral("<protocol too short>")};
    }
    // On failure QCOMPARE returns from the enclosing function, which must return void; the lambda
    // gives it one inside this value-returning helper.
    [&] {
        QCOMPARE(protocol.at(0), QStringLiteral("Поновлення бази даних"));
        checkStamp(protocol.at(1), QStringLiteral("Старт "), before, after);
        checkStamp(protocol.at(protocol.size() - 3), QStringLiteral("Стоп "), before, after);
        QCOMPARE(protocol.at(protocol.size() - 2), QString());
        // The last line depends only on whether any error was expected.
        QCOMPARE(protocol.last(), errors > 0 ? failed : ok);
    }();
    // Skips the heading and start line and the last three lines, so a five-line protocol gives an
    // empty middle.
    return protocol.mid(2, protocol.size() - 5);
}

void compareLines(const QStringList& actual, const QStringList& expected) {
    // Sizes must match first; lines are then compared pairwise with UpdateFixtures::lineMatches,
    // stopping at the first mismatch, and describeLines prints both lists on failure.
    bool same = actual.size() == expected.size();
    for (qsizetype i = 0; same && i < actual.size(); ++i)
        same = UpdateFixtures::lineMatches(actual.at(i), expected.at(i));
    QVERIFY2(same, qPrintable(describeLines(actual, expected)));
}

// Each call uses its own read-only transaction, committed after reading the first column of the
// first row; with no row the result is a null QVariant, which toInt turns into 0.
QVariant scalar(FbDatabase& db, const QString& sql, const QVariantList& params = {}) {
    FbTransaction tr(db, FbTransaction::ReadOnly);
    FbQuery q(tr);
    q.prepare(sql);
    for (int i = 0; i < params.size(); ++i)
        q.bind(i, params.at(i));
    q.open();
    const QVariant v = q.next() ? q.value(0) : QVariant();
    q.close();
    tr.commit();
    return v;
}

// The name is compared with RDB$RELATION_NAME as stored, which is upper case for unquoted
// identifiers.
bool tableExists(FbDatabase& db, const QString& table) {
    return scalar(db, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"),
                  {table})
               .toInt() == 1;
}

// The protocol middle from 1.000 to 1.003: for each step a heading, one modification message and
// the version record.
const QStringList kFullRun{
    QStringLiteral("Поновлення бази даних до версії 1.001"),
    QStringLiteral("  Модифікація бази даних"),
    QStringLiteral("Запис версії бази даних 1.001"),
    QStringLiteral("Поновлення бази даних до версії 1.002"),
    QStringLiteral("  Модифікація бази даних"),
    QStringLiteral("Запис версії бази даних 1.002"),
    QStringLiteral("Поновлення бази даних до версії 1.003"),
    QStringLiteral("  Модифікація бази даних"),
    QStringLiteral("Запис версії бази даних 1.003"),
};

// Columns of the organisations table after both built-in steps.
struct Column {
    const char* name;
    int type;   // RDB$FIELD_TYPE: 8 INTEGER, 37 VARCHAR, 261 BLOB, 35 DATE of dialect 1 (date and time)
    int length; // characters of a VARCHAR
    bool notNull;
};
// Entries are in RDB$FIELD_POSITION order starting at 0; the checker compares by index, so
// inserting an entry shifts every later one.
const Column kSetMain[] = {
    {"MS_CODE", 37, 20, true},
    {"MS_FIL_NUM", 8, 0, false},
    {"MS_GUID", 37, 36, false},
    {"MS_NAME", 37, 200, false},
    {"MS_ADR", 37, 200, false},
    {"MS_EMAIL_BOX", 37, 200, false},
    {"MS_EMAIL_IN_PROT", 8, 0, false},
    {"MS_EMAIL_IN_HOST", 37, 200, false},
    {"MS_EMAIL_IN_PORT", 8, 0, false},
    {"MS_EMAIL_IN_SSL", 8, 0, false},
    {"MS_EMAIL_IN_SSL_A", 8, 0, false},
    {"MS_EMAIL_IN_USER", 37, 200, false},
    {"MS_EMAIL_IN_PASS", 37, 200, false},
    {"MS_EMAIL_IN_VP", 8, 0, false},
    {"MS_EMAIL_OUT_PROT", 8, 0, false},
    {"MS_EMAIL_OUT_HOST", 37, 200, false},
    {"MS_EMAIL_OUT_PORT", 8, 0, false},
    {"MS_EMAIL_OUT_SSL", 8, 0, false},
    {"MS_EMAIL_OUT_SSL_A", 8, 0, false},
    {"MS_EMAIL_OUT_USER", 37, 200, false},
    {"MS_EMAIL_OUT_PASS", 37, 200, false},
    {"MS_CERT_CT", 261, 0, false},
    {"DATE_CREATE", 35, 0, false},
    {"MS_BOS_S", 8, 0, false},
    {"MS_BOS", 37, 200, false},
    {"MS_BOS_CODE", 37, 10, false},
    {"MS_USER", 37, 100, false},
    {"MS_USER_PASS", 37, 100, false},
};

void checkSetMainSchema(FbDatabase& db) {
    // Read-write because the defaults check inserts a row; the rollback at the end leaves the
    // database as it was.
    FbTransaction tr(db, FbTransaction::ReadWrite);
    FbQuery q(tr);
    q.prepare(QStringLiteral(
        "SELECT TRIM(RF.RDB$FIELD_NAME) NAME, RF.RDB$FIELD_POSITION POS, F.RDB$FIELD_TYPE FTYPE, "
        "F.RDB$CHARACTER_LENGTH CLEN, F.RDB$FIELD_SUB_TYPE SUBTYPE, F.RDB$SEGMENT_LENGTH SEG, "
        "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) NOTNULL "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = 'ZQC_SET_MAIN' ORDER BY RF.RDB$FIELD_POSITION"));
    q.open();
    int i = 0;
    constexpr int count = int(std::size(kSetMain));
    while (q.next()) {
        // More rows than kSetMain entries fail here with the extra column's name, and fewer are
        // caught by the count check after the loop.
        QVERIFY2(i < count, qPrintable(q.asString(QStringLiteral("NAME"))));
        const Column& c = kSetMain[i];
        QCOMPARE(q.asString(QStringLiteral("NAME")), QLatin1String(c.name));
        QCOMPARE(q.asInt(QStringLiteral("POS")), i);
        QVERIFY2(q.asInt(QStringLiteral("FTYPE")) == c.type, c.name);
        // Character length matters only for VARCHAR; a blob must be binary (subtype 0) with
        // segment size 8192.
        if (c.type == 37) QVERIFY2(q.asInt(QStringLiteral("CLEN")) == c.length, c.name);
        if (c.type == 261) {
            QCOMPARE(q.asInt(QStringLiteral("SUBTYPE")), 0);
            QCOMPARE(q.asInt(QStringLiteral("SEG")), 8192);
        }
        QVERIFY2((q.asInt(QStringLiteral("NOTNULL")) == 1) == c.notNull, c.name);
        ++i;
    }
    q.close();
    QCOMPARE(i, count);

    // primary key on MS_CODE alone
    q.prepare(QStringLiteral(
        "SELECT TRIM(RC.RDB$CONSTRAINT_NAME) CN, TRIM(S.RDB$FIELD_NAME) FN "
        "FROM RDB$RELATION_CONSTRAINTS RC "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
        "WHERE RC.RDB$RELATION_NAME = 'ZQC_SET_MAIN' AND RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"));
    // The join yields one row per key column, so a single row proves a one-column key.
    q.open();
    QStringList keys;
    while (q.next())
        keys << q.asString(QStringLiteral("CN")) + QLatin1Char(':') + q.asString(QStringLiteral("FN"));
    q.close();
    QCOMPARE(keys, QStringList{QStringLiteral("PK_ZQC_SET_MAIN:MS_CODE")});

    // SELECT, INSERT, DELETE, UPDATE for everybody, nothing more
    q.prepare(QStringLiteral("SELECT DISTINCT TRIM(RDB$PRIVILEGE) P FROM RDB$USER_PRIVILEGES "
                             "WHERE RDB$RELATION_NAME = 'ZQC_SET_MAIN' AND TRIM(RDB$USER) = 'PUBLIC' "
                             "ORDER BY 1"));
    // DISTINCT folds repeated grants of the same privilege, and ORDER BY 1 sorts the letters for
    // the comparison.
    q.open();
    QStringList privileges;
    while (q.next())
        privileges << q.asString(QStringLiteral("P"));
    q.close();
    QCOMPARE(privileges, (QStringList{QStringLiteral("D"), QStringLiteral("I"), QStringLiteral("S"),
                                      QStringLiteral("U")}));

    // defaults: MS_FIL_NUM 0, DATE_CREATE the moment of the insert (date and time)
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    q.exec(QStringLiteral("INSERT INTO ZQC_SET_MAIN (MS_CODE) VALUES (?)"), {QStringLiteral("12345678")});
    q.prepare(QStringLiteral("SELECT MS_FIL_NUM, DATE_CREATE FROM ZQC_SET_MAIN WHERE MS_CODE = '12345678'"));
    q.open();
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("MS_FIL_NUM")), QVariant(0));
    const QDateTime created = q.value(QStringLiteral("DATE_CREATE")).toDateTime();
    q.close();
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    QVERIFY2(created >= before && created <= after, qPrintable(created.toString(Qt::ISODateWithMs)));
    // A second row with the same MS_CODE breaks the primary key and must throw FbError.
    QVERIFY_THROWS_EXCEPTION(FbError, q.exec(QStringLiteral("INSERT INTO ZQC_SET_MAIN (MS_CODE) VALUES (?)"),
                                             {QStringLiteral("12345678")}));
    // Undoes the inserted row along with everything else in this transaction.
    tr.rollback();
}

} // namespace

// The schema update run against real databases: steps, protocol, versions.
class TestDatabaseUpdate : public QObject {
    Q_OBJECT

private slots:
    void versionText_data() {
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("lo");
        QTest::addColumn<QString>("text");
        QTest::newRow("required") << 1 << 2 << "1.002";
        QTest::newRow("minor 12") << 1 << 12 << "1.012";
        // The minor is padded to at least three digits, and a wider one is shown in full.
        QTest::newRow("minor 1234") << 1 << 1234 << "1.1234";
        QTest::newRow("none") << 0 << 0 << "0.000";
        QTest::newRow("major 2") << 2 << 0 << "2.000";
    }
    void versionText() {
        QFETCH(int, hi);
        QFETCH(int, lo);
        QFETCH(QString, text);
        QCOMPARE(DatabaseUpdate::versionText(hi, lo), text);
    }

    // The step list from the package index, without a database.
    void stepList_data() {
        QTest::addColumn<QByteArray>("index"); // DBVer.ini; null: no such entry
        QTest::addColumn<int>("curVerLo");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<bool>>("checked");
        // The built-in index has three steps; its CR LF endings must parse the same as the plain
        // newlines in the rows below.
        const QByteArray builtIn(
            "[DBScript]\r\nDBVersion=3\r\n001=Ver01_01.ini\r\n002=Ver01_02.ini\r\n003=Ver01_03.ini\r\n");
        const QStringList twoTitles{QStringLiteral("Поновлення до версії 1.001"),
                                    QStringLiteral("Поновлення до версії 1.002"),
                                    QStringLiteral("Поновлення до версії 1.003")};
        const QStringList twoFiles{QStringLiteral("Ver01_01.ini"), QStringLiteral("Ver01_02.ini"),
                                   QStringLiteral("Ver01_03.ini")};
        QTest::newRow("at 1.000") << builtIn << 0 << twoTitles << twoFiles << QList<bool>{true, true, true};
        // A step is checked only when its level is above curVerLo.
        QTest::newRow("at 1.001") << builtIn << 1 << twoTitles << twoFiles << QList<bool>{false, true, true};
        QTest::newRow("at 1.002") << builtIn << 2 << twoTitles << twoFiles << QList<bool>{false, false, true};
        QTest::newRow("at 1.003") << builtIn << 3 << twoTitles << twoFiles
                                  << QList<bool>{false, false, false};
        // The missing key 002 is skipped rather than treated as an error; levels come from the
        // keys, not from the position.
        QTest::newRow("gap in the keys")
            << QByteArray("[DBScript]\nDBVersion=3\n001=a.ini\n003=c.ini\n") << 1
            << QStringList{QStringLiteral("Поновлення до версії 1.001"),
                           QStringLiteral("Поновлення до версії 1.003")}
            << QStringList{QStringLiteral("a.ini"), QStringLiteral("c.ini")} << QList<bool>{false, true};
        // Section and key names match in any case, and level 12 is shown as 1.012.
        QTest::newRow("step 12, names in other case")
            << QByteArray("[dbscript]\ndbversion=12\n012=Ver01_12.ini\n") << 0
            << QStringList{QStringLiteral("Поновлення до версії 1.012")}
            << QStringList{QStringLiteral("Ver01_12.ini")} << QList<bool>{true};
        // DBVersion bounds the keys looked up, and keys absent from the file give no step.
        QTest::newRow("count above the keys") << QByteArray("[DBScript]\nDBVersion=5\n001=a.ini\n") << 0
                                              << QStringList{QStringLiteral("Поновлення до версії 1.001")}
                                              << QStringList{QStringLiteral("a.ini")} << QList<bool>{true};
        // A count that is not a number gives no steps at all.
        QTest::newRow("count not a number") << QByteArray("[DBScript]\nDBVersion=two\n001=a.ini\n") << 0
                                            << QStringList() << QStringList() << QList<bool>();
        // An empty index file and a missing one both give no steps.
        QTest::newRow("empty index") << QByteArray("") << 0 << QStringList() << QStringList()
                                     << QList<bool>();
        QTest::newRow("no index") << QByteArray() << 0 << QStringList() << QStringList() << QList<bool>();
    }
    void stepList() {
        QFETCH(QByteArray, index);
        QFETCH(int, curVerLo);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, files);
        QFETCH(QList<bool>, checked);
        QTemporaryDir dir;
        // A null index writes no file at all, while an empty one writes an empty DBVer.ini.
        if (!index.isNull())
            QVERIFY(UpdateFixtures::writeEntries(dir.path(), {{QStringLiteral("DBVer.ini"), index}}));
        const FolderScriptSource package(dir.path());
        // The database is never opened: reading steps uses only the package.
        FbDatabase unused;
        DatabaseUpdate update(unused, package);
        // Setting CurVerLo by hand takes the place of ReadDbVersion.
        update.CurVerLo = curVerLo;
        int events = 0;
        // The callback must fire at least once per step; the exact count is left open.
        const QList<DatabaseUpdate::Step> steps = update.readSteps([&] { ++events; });
        QStringList gotTitles, gotFiles;
        QList<bool> gotChecked;
        for (const auto& s : steps) {
            gotTitles << s.title;
            gotFiles << s.setFile;
            gotChecked << s.checked;
            // The last three characters of a title are the level, e.g. "...1.012" gives 12.
            QCOMPARE(s.title.right(3).toInt(), s.level);
        }
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotFiles, files);
        QCOMPARE(gotChecked, checked);
        QVERIFY(events >= titles.size());
    }

    void readVersion_data() {
        QTest::addColumn<bool>("withTable");
        QTest::addColumn<QList<QVariantList>>("rows"); // DB_APP, DB_VER_HI, DB_VER_LO
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("lo");
        // Without the table, or with it empty, the version reads as 0.000.
        QTest::newRow("no version table") << false << QList<QVariantList>() << 0 << 0;
        QTest::newRow("empty version table") << true << QList<QVariantList>() << 0 << 0;
        // The highest major wins, then its highest minor: 1.2 here, and 2.1 rather than 1.5 in the
        // next row.
        QTest::newRow("highest minor of 1")
            << true << QList<QVariantList>{{"ZQC", 1, 0}, {"ZQC", 1, 2}, {"ZQC", 1, 1}} << 1 << 2;
        QTest::newRow("minor of the highest major")
            << true << QList<QVariantList>{{"ZQC", 1, 5}, {"ZQC", 2, 1}} << 2 << 1;
        // Only rows whose DB_APP is ZQC count.
        QTest::newRow("rows of other programs ignored")
            << true << QList<QVariantList>{{"ZQC", 1, 1}, {"ZQX", 1, 9}, {"ZQX", 3, 0}} << 1 << 1;
    }
    void readVersion() {
        QFETCH(bool, withTable);
        QFETCH(QList<QVariantList>, rows);
        QFETCH(int, hi);
        QFETCH(int, lo);
        // The Empty layout has no ZQC_UP_DB table; WithSchema has one, and its starting rows are
        // deleted so that only the row's data remain.
        FbTestEnv env(FbTestEnv::Server, withTable ? FbTestEnv::WithSchema : FbTestEnv::Empty);
        if (withTable) {
            FbTransaction tr(env.db(), FbTransaction::ReadWrite);
            FbQuery q(tr);
            q.exec(QStringLiteral("DELETE FROM ZQC_UP_DB"));
            for (const QVariantList& r : rows)
                q.exec(
                    QStringLiteral("INSERT INTO ZQC_UP_DB (DB_APP, DB_VER_HI, DB_VER_LO) VALUES (?, ?, ?)"),
                    r);
            tr.commit();
        }
        const PackageScriptSource package(UpdatePackage::builtIn());
        DatabaseUpdate update(env.db(), package);
        // Both fields are preset to a value no row uses, so the comparisons prove that
        // ReadDbVersion overwrites them, also with 0.
        update.CurVerHi = update.CurVerLo = 77;
        update.ReadDbVersion();
        QCOMPARE(update.CurVerHi, hi);
        QCOMPARE(update.CurVerLo, lo);
        // the database stays usable afterwards
        QVERIFY(env.db().connected());
    }

    // 1.000 -> 1.003 with the built-in package: protocol, protocol file, versions, schema.
    void fullUpdate_data() { FbTestEnv::addKindRows(); }
    void fullUpdate() {
        QFETCH(FbTestEnv::Kind, kind);
        // WithSchema starts at 1.000, as the version check just below confirms.
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        const PackageScriptSource package(UpdatePackage::builtIn());
        DatabaseUpdate update(env.db(), package);
        QStringList signalled;
        // Each protocol line is also emitted as a signal; the collected list must equal protocol()
        // at the end.
        connect(&update, &DatabaseUpdate::logLine, this, [&](const QString& l) { signalled << l; });
        update.ReadDbVersion();
        QCOMPARE(update.CurVerHi, 1);
        QCOMPARE(update.CurVerLo, 0);
        const QList<DatabaseUpdate::Step> steps = update.readSteps();
        QCOMPARE(steps.size(), 3);
        QVERIFY(steps.at(0).checked && steps.at(1).checked && steps.at(2).checked);

        QTemporaryDir home;
        // The folder does not exist yet; the run must create it.
        const QString folder = QDir(home.path()).filePath(QStringLiteral("ZQConnect/Log")); // made by the run
        QList<int> progress;
        const QDateTime before = QDateTime::currentDateTime();
        // With umask 022 a plain new file would get 0644 and a folder 0755, so the 0600 and 0700
        // checked below can only come from the run itself; the old umask is restored right after.
        const mode_t umaskBefore = ::umask(022);
        const DatabaseUpdate::RunResult result = update.run(steps, folder, [&](int i) { progress << i; });
        ::umask(umaskBefore);
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(result.errors, 0);
        const QStringList protocol = update.protocol();
        compareLines(middleOf(protocol, 0, before, after), kFullRun);
        QCOMPARE(signalled, protocol);
        QCOMPARE(progress, (QList<int>{1, 2, 3}));
        // The starting 1.000 row stays, and each step adds one row.
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
        update.ReadDbVersion();
        QCOMPARE(DatabaseUpdate::versionText(update.CurVerHi, update.CurVerLo), QStringLiteral("1.003"));
        // This table is made by the built-in steps.
        QVERIFY(tableExists(env.db(), QStringLiteral("ZQC_IO_ATTEMPT")));

        // the protocol file: UP-YYYY-MM-DD-HH-NN.txt, the lines ended by CR LF
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(result.protocolFile, QDir(folder).filePath(files.first()));
        const auto m = QRegularExpression(QStringLiteral("^UP-(\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d)\\.txt$"))
                           .match(files.first());
        QVERIFY2(m.hasMatch(), qPrintable(files.first()));
        // The minute in the file name must fall within the run, like the stamps inside.
        const QDateTime named = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd-hh-mm"));
        QVERIFY(named >= toMinute(before) && named <= after);
        QFile f(result.protocolFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file holds exactly the protocol lines, header and footer included, each ended by CR
        // LF, in UTF-8.
        QCOMPARE(f.readAll(), (protocol.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
        // The protocol and its folder are the user's alone, whatever the umask.
        QCOMPARE(modeOf(result.protocolFile), 0600);
        QCOMPARE(modeOf(folder), 0700);

        checkSetMainSchema(env.db());
    }

    // At 1.001 only the steps after it are offered checked, and only they run.
    void fromVersion1001() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        const PackageScriptSource package(UpdatePackage::builtIn());
        {
            // The first object goes out of scope before the second is built, so the second starts
            // from a fresh read of the database.
            DatabaseUpdate first(env.db(), package);
            first.ReadDbVersion();
            // RunUpdateStep applies one set file at the given level and returns its error count;
            // the rows below show it also records 1.001.
            QCOMPARE(first.RunUpdateStep(QStringLiteral("Ver01_01.ini"), 1), 0);
        }
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}, {1, 1}}));
        DatabaseUpdate update(env.db(), package);
        update.ReadDbVersion();
        QCOMPARE(DatabaseUpdate::versionText(update.CurVerHi, update.CurVerLo), QStringLiteral("1.001"));
        const QList<DatabaseUpdate::Step> steps = update.readSteps();
        QCOMPARE(steps.size(), 3);
        QVERIFY(!steps.at(0).checked);
        QVERIFY(steps.at(1).checked && steps.at(2).checked);
        const QDateTime before = QDateTime::currentDateTime();
        // An empty folder argument writes no protocol file.
        QCOMPARE(update.run(steps, QString()).errors, 0);
        // Only steps 2 and 3 appear in the protocol.
        compareLines(middleOf(update.protocol(), 0, before, QDateTime::currentDateTime()), kFullRun.mid(3));
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
        checkSetMainSchema(env.db());
    }

    // Steps already applied, checked by hand: their scripts run again with
    // tolerated failures only, and no version is recorded twice.
    void secondRun_data() { FbTestEnv::addKindRows(); }
    void secondRun() {
        QFETCH(FbTestEnv::Kind, kind);
        FbTestEnv env(kind, FbTestEnv::WithSchema);
        // The fixture brings the database to 1.003 first, so readSteps offers every step
        // unchecked.
        ConnectorFixtures::bringUpToDate(env.db());
        const PackageScriptSource package(UpdatePackage::builtIn());
        DatabaseUpdate update(env.db(), package);
        update.ReadDbVersion();
        QList<DatabaseUpdate::Step> steps = update.readSteps();
        QCOMPARE(steps.size(), 3);
        QVERIFY(!steps.at(0).checked && !steps.at(1).checked && !steps.at(2).checked);

        // nothing checked: nothing runs
        QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(update.run(steps, QString()).errors, 0);
        // The protocol still has its header and footer, with nothing between them.
        QCOMPARE(middleOf(update.protocol(), 0, before, QDateTime::currentDateTime()), QStringList());

        // Ticking every step by hand, as a user could.
        for (auto& s : steps)
            s.checked = true;
        before = QDateTime::currentDateTime();
        QCOMPARE(update.run(steps, QString()).errors, 0);
        const QStringList middle = middleOf(update.protocol(), 0, before, QDateTime::currentDateTime());
        QStringList headings;
        int ignored = 0;
        for (const QString& line : middle) {
            // Tolerated failures are logged with this prefix; every other line must be a heading.
            if (line.startsWith(QStringLiteral("Ігнорування: FAILED - ")))
                ++ignored;
            else
                headings << line;
        }
        // the tables, generator, keys, indices and the five added columns exist already; the grants
        // repeat silently
        QVERIFY2(ignored == 12, qPrintable(middle.join(QLatin1Char('\n'))));
        // Headings and modification lines appear but no version record, so no version is recorded
        // twice.
        QCOMPARE(headings, (QStringList{kFullRun.at(0), kFullRun.at(1), kFullRun.at(3), kFullRun.at(4),
                                        kFullRun.at(6), kFullRun.at(7)}));
        QCOMPARE(versionRows(env.db()), (VersionRows{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
        checkSetMainSchema(env.db());
    }

    // Update packages laid out as folders: failing steps and broken packages.
    void packageVariants_data() {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QStringList>("middle"); // the lines between start and stop; "x*": starts with x
        QTest::addColumn<int>("errors");
        QTest::addColumn<VersionRows>("rows");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // An index of two steps; S2.ini is fixed, while S1.ini changes per row.
        const QByteArray index("[DBScript]\nDBVersion=2\n001=S1.ini\n002=S2.ini\n");
        // Builds a set file that declares count scripts but has only two sections, both at the
        // given error level.
        auto set = [](int errorLevel, int count = 2) {
            return QStringLiteral("[Script]\nCount=%1\n[Script1]\nfile=a.sql\nmsg=Перший\nerror_level=%2\n"
                                  "[Script2]\nfile=b.sql\nmsg=Другий\nerror_level=%2\n")
                .arg(count)
                .arg(errorLevel)
                .toUtf8();
        };
        // a.sql makes UPD_T1 and then fails on a missing column; b.sql and c.sql each only make
        // one table.
        const Entries common{
            {QStringLiteral("DBVer.ini"), index},
            {QStringLiteral("a.sql"),
             "CREATE TABLE UPD_T1 (A INTEGER);\nSELECT NO_SUCH_COLUMN FROM RDB$DATABASE;\n"},
            {QStringLiteral("b.sql"), "CREATE TABLE UPD_T2 (A INTEGER);\n"},
            {QStringLiteral("S2.ini"), "[Script]\nCount=1\n[Script1]\nfile=c.sql\nmsg=Третій\n"},
            {QStringLiteral("c.sql"), "CREATE TABLE UPD_T3 (A INTEGER);\n"},
        };
        const QString step1 = QStringLiteral("Поновлення бази даних до версії 1.001");
        const QString step2 = QStringLiteral("Поновлення бази даних до версії 1.002");
        const QString rec1 = QStringLiteral("Запис версії бази даних 1.001");
        const QString rec2 = QStringLiteral("Запис версії бази даних 1.002");
        const QStringList all{QStringLiteral("UPD_T1"), QStringLiteral("UPD_T2"), QStringLiteral("UPD_T3")};

        // Each row starts again from common, so no row carries over another's changes.
        Entries e = common;
        e.insert(QStringLiteral("S1.ini"), set(1));
        // At level 1 the rest of step 1 still runs (UPD_T1 and UPD_T2 exist), but the step is not
        // recorded and step 2 never starts.
        QTest::newRow("error at level 1 stops the run")
            << e
            << QStringList{step1, QStringLiteral("  Перший"), QStringLiteral("Помилка! FAILED - *"),
                           QStringLiteral("  Другий")}
            << 1 << VersionRows{{1, 0}} << all.mid(0, 2) << all.mid(2);

        e = common;
        e.insert(QStringLiteral("S1.ini"), set(0));
        // At level 0 the failure is logged as a warning, and both steps complete and are recorded.
        QTest::newRow("failure at level 0 is a warning")
            << e
            << QStringList{step1,
                           QStringLiteral("  Перший"),
                           QStringLiteral("Попередження: FAILED - *"),
                           QStringLiteral("  Другий"),
                           rec1,
                           step2,
                           QStringLiteral("  Третій"),
                           rec2}
            << 0 << VersionRows{{1, 0}, {1, 1}, {1, 2}} << all << QStringList();

        e = common;
        // Count 3 with two sections: after both real scripts run, the third is reported missing
        // with an empty name; a.sql is replaced so that this is the only error.
        e.insert(QStringLiteral("S1.ini"), set(1, 3));
        e.insert(QStringLiteral("a.sql"), "CREATE TABLE UPD_T1 (A INTEGER);\n");
        QTest::newRow("count above the sections")
            << e
            << QStringList{step1, QStringLiteral("  Перший"), QStringLiteral("  Другий"),
                           QStringLiteral("Помилка! Відсутній файл ")}
            << 1 << VersionRows{{1, 0}} << all.mid(0, 2) << all.mid(2);

        e = common;
        e.insert(QStringLiteral("S1.ini"), set(0));
        e.remove(QStringLiteral("a.sql"));
        // A missing script file is an error even at level 0: the step goes on with b.sql but is
        // not recorded.
        QTest::newRow("missing SQL entry")
            << e
            << QStringList{step1, QStringLiteral("Помилка! Відсутній файл a.sql"), QStringLiteral("  Другий")}
            << 1 << VersionRows{{1, 0}} << all.mid(1, 1) << QStringList{all.at(0), all.at(2)};

        // A step whose set file is missing has not brought the database to
        // its version: the run stops there, and the later step is not
        // recorded above the missing one.
        e = common;
        // common has no S1.ini at all.
        QTest::newRow("missing set file")
            << e << QStringList{step1, QStringLiteral("Помилка! Відсутній файл S1.ini")} << 1
            << VersionRows{{1, 0}} << QStringList() << all;

        e = common;
        // An empty set file is reported the same way as a missing one.
        e.insert(QStringLiteral("S1.ini"), QByteArray());
        QTest::newRow("empty set file")
            << e << QStringList{step1, QStringLiteral("Помилка! Відсутній файл S1.ini")} << 1
            << VersionRows{{1, 0}} << QStringList() << all;

        e = common;
        e.insert(QStringLiteral("S1.ini"), set(1));
        // An empty index gives no steps: nothing runs, no error and nothing recorded.
        e.insert(QStringLiteral("DBVer.ini"), QByteArray());
        QTest::newRow("empty index") << e << QStringList() << 0 << VersionRows{{1, 0}} << QStringList()
                                     << all;
    }
    void packageVariants() {
        QFETCH(Entries, entries);
        QFETCH(QStringList, middle);
        QFETCH(int, errors);
        QFETCH(VersionRows, rows);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        // Each entry becomes a file of that name in the folder.
        QVERIFY(UpdateFixtures::writeEntries(dir.path(), entries));
        const FolderScriptSource package(dir.path());
        DatabaseUpdate update(env.db(), package);
        update.ReadDbVersion();
        const QDateTime before = QDateTime::currentDateTime();
        const DatabaseUpdate::RunResult result = update.run(update.readSteps(), QString());
        QCOMPARE(result.errors, errors);
        // An empty protocol folder argument means no protocol file.
        QVERIFY(result.protocolFile.isEmpty());
        // The expected error count also selects which result line the footer must show.
        compareLines(middleOf(update.protocol(), errors, before, QDateTime::currentDateTime()), middle);
        QCOMPARE(versionRows(env.db()), rows);
        for (const QString& t : present)
            QVERIFY2(tableExists(env.db(), t), qPrintable(t));
        for (const QString& t : absent)
            QVERIFY2(!tableExists(env.db(), t), qPrintable(t));
    }

    // A protocol folder that cannot be made does not fail the run.
    void unwritableProtocolFolder() {
        FbTestEnv env(FbTestEnv::Server, FbTestEnv::WithSchema);
        QTemporaryDir dir;
        // A regular file named file: the folder file/Log requested below it can never be made.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const PackageScriptSource package(UpdatePackage::builtIn());
        DatabaseUpdate update(env.db(), package);
        update.ReadDbVersion();
        const DatabaseUpdate::RunResult result = update.run(update.readSteps(), blocker.fileName() + "/Log");
        // The run still completes and records all three steps, giving four version rows with
        // 1.000.
        QCOMPARE(result.errors, 0);
        QVERIFY(result.protocolFile.isEmpty());
        QCOMPARE(versionRows(env.db()).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseUpdate)
#include "tst_database_update.moc"
