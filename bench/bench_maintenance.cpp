// Backup and restore of a large server database through our service layer
// (the maintenance operations the window runs) against gbak through the
// same server's service manager, alternating which goes first, and the
// longest stall of the window's event loop during a backup started from the
// maintenance page.
//
//   bench_maintenance [megabytes [rounds]]   (default 100, at least 100; 3 rounds)
//
// Needs the Firebird server, gbak and a folder the server can write
// (/srv/zqtest, or ZQ_BENCH_DIR). The SYSDBA password comes from
// ISC_PASSWORD or from /etc/firebird/3.0/SYSDBA.password.
#include "BenchUsage.h"
#include "base/UserPrompt.h"
#include "config/Registry.h"
#include "config/RegistrySettings.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "log/ActivityLog.h"
#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/ui/MaintenancePage.h"
#include "support/FbTestEnv.h"

#include <QApplication>
#include <QButtonGroup>
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// SYSDBA connection parameters with UTF8 as the client character set, shared by the bench
// database, the cleanup and the window's data module.
QStringList params(const QString& password) {
    return {QStringLiteral("lc_ctype=UTF8"), QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password};
}

// Takes the upper middle value: with an even count it picks the higher of the two middles, so {1,
// 2, 3, 4} gives 3. An empty list gives 0.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Rows of varied text (so pages do not compress to nothing), an index, in
// committed batches until the file reaches `megabytes`.
void fill(FbDatabase& db, const QString& file, int megabytes) {
    // The table and its index are each committed in their own transaction before the fill loop
    // opens its first batch.
    FbTransaction w(db, FbTransaction::ReadWrite);
    FbQuery q(w);
    q.exec(QStringLiteral("CREATE TABLE BENCH_DATA (ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(200), B VARCHAR(200), "
                          "N INTEGER, C VARCHAR(40))"));
    w.commit();
    w.start();
    q.exec(QStringLiteral("CREATE INDEX BENCH_DATA_N ON BENCH_DATA (N)"));
    w.commit();
    int next = 0;
    // The file size is checked only between committed batches, so the database ends at or past the
    // target, and the row count is always a multiple of 20,000.
    while (QFileInfo(file).size() < qint64(megabytes) * 1024 * 1024) {
        w.start();
        // One EXECUTE BLOCK inserts 20,000 rows on the server per round trip. IDs start at the
        // bound FIRST_ID and `next` advances by the same 20,000, which keeps the primary key
        // unique across batches. N cycles through 977 values to spread the index.
        q.prepare(QStringLiteral(
            "EXECUTE BLOCK (FIRST_ID INTEGER = ?) AS DECLARE I INTEGER = 0; BEGIN "
            "WHILE (I < 20000) DO BEGIN "
            "INSERT INTO BENCH_DATA (ID, A, B, N, C) VALUES (:FIRST_ID + :I, "
            "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()), "
            "UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID()), "
            "MOD(:FIRST_ID + :I, 977), 'Рядок ' || (:FIRST_ID + :I)); "
            "I = I + 1; END END"));
        q.bind(0, next);
        q.execute();
        w.commit();
        next += 20000;
    }
    std::printf("database: %d rows, %.1f MB\n", next, QFileInfo(file).size() / 1048576.0);
}

// Returns the wall time of one gbak run in seconds. It returns -1 if gbak does not start within 30
// s, crashes or exits non-zero. Merged output is kept only so the last 2000 bytes can be printed
// on failure.
double timeGbak(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("gbak"), args);
    if (!p.waitForStarted(30000)) return -1;
    QByteArray out;
    // Reading while gbak runs drains the pipe, so its verbose output cannot fill the buffer and
    // stall it. The 1 s wait keeps the loop rechecking the process state.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        out += p.readAll();
    }
    const double s = t.elapsed() / 1000.0;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "gbak failed: %s\n", out.right(2000).constData());
        return -1;
    }
    return s;
}

// Answers yes to every prompt so the maintenance operations run without a person. Anything other
// than a confirmation is also printed to stderr so errors stay visible.
class Yes : public UserPrompt {
public:
    int ask(const QString& html, MessageKind kind, Buttons) override {
        if (kind != MessageKind::Confirmation) std::fprintf(stderr, "dialog: %s\n", qPrintable(html));
        return mrYes;
    }
};

} // namespace


namespace {
const char* const kUsage =
    "Usage: bench_maintenance [MEGABYTES [ROUNDS]]   (default 100, at least 100; 3 rounds)\n"
    "  Backup and restore of a server database through the program against gbak, and\n"
    "  the longest stall of the window during a backup. Needs the Firebird server and a\n"
    "  folder it can write (/srv/zqtest or ZQ_BENCH_DIR).\n";
} // namespace

int main(int argc, char** argv) {
    if (benchAnswersHelp(argc, argv, kUsage)) return 0;
    // The offscreen platform lets the maintenance page be shown and clicked without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A size below 100, or an unparsable one (toInt gives 0), is raised to 100.
    const int megabytes = std::max(100, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100);
    // 0 rounds: the window's stall alone
    const int rounds = std::max(0, argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3);
    const QString folder = qEnvironmentVariable("ZQ_BENCH_DIR", QStringLiteral("/srv/zqtest"));
    const QString password = FbTestEnv::sysdbaPassword();
    // The process id in every file name keeps runs that share the folder apart.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString dbFile = folder + QStringLiteral("/bench_mnt_") + tag + QStringLiteral(".fdb");
    const QString ourFbk = folder + QStringLiteral("/bench_mnt_") + tag + QStringLiteral("_ours.fbk");
    const QString gbakFbk = folder + QStringLiteral("/bench_mnt_") + tag + QStringLiteral("_gbak.fbk");
    const QString ourTarget = folder + QStringLiteral("/bench_mnt_") + tag + QStringLiteral("_ours.fdb");
    const QString gbakTarget = folder + QStringLiteral("/bench_mnt_") + tag + QStringLiteral("_gbak.fdb");
    // The "localhost:" prefix makes the server open the file. gbak gets the plain path with the
    // service manager, so both sides work through the same server.
    const QString name = QStringLiteral("localhost:") + dbFile;
    // Deletes the backups and restored copies by file name, then drops the main database over a
    // new connection. FbError is swallowed so cleanup also works when the database was never
    // created.
    auto cleanup = [&] {
        for (const QString& f : {ourFbk, gbakFbk, ourTarget, gbakTarget}) QFile::remove(f);
        FbDatabase db;
        db.setDatabaseName(name);
        db.setParams(params(password));
        try {
            db.open();
            db.drop();
        } catch (const FbError&) {
        }
    };

    try {
        FbDatabase db;
        db.setDatabaseName(name);
        db.setParams(params(password));
        db.create();
        // fill measures growth through the local path dbFile, so the folder must be readable by
        // this process as well as by the server.
        fill(db, dbFile, megabytes);
        db.close();
    } catch (const FbError& e) {
        std::fprintf(stderr, "setup failed: %s\n", e.what());
        cleanup();
        return 1;
    }

    DatabaseMaintenance::Settings settings;
    settings.adminUser = QStringLiteral("SYSDBA");
    settings.adminPassword = password;
    int lines = 0;
    DatabaseMaintenance::Sinks sinks;
    sinks.appendLine = [&](const QString&) { ++lines; };
    Yes yes;
    sinks.prompt = &yes;
    DatabaseMaintenance ops(settings, sinks);
    const QStringList login{QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"), password};
    const QString service = QStringLiteral("localhost:service_mgr");

    QList<double> ourBackup, gbakBackup, ourRestore, gbakRestore;
    // The side that goes first alternates each round, as in the header, so neither side always
    // runs right after the other.
    for (int r = 0; r < rounds; ++r) {
        const bool oursFirst = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == oursFirst) {
                QFile::remove(ourFbk);
                QElapsedTimer t;
                t.start();
                // Timed from the call until it returns. A failed backup ends the program with 1
                // and skips the cleanup.
                if (!ops.DBBackUpTo(name, ourFbk)) return 1;
                ourBackup << t.elapsed() / 1000.0;
            } else {
                QFile::remove(gbakFbk);
                // gbak backs up through the server's service manager (-se), so the server writes
                // the file for both sides.
                const double s = timeGbak(QStringList{QStringLiteral("-b"), QStringLiteral("-g"), QStringLiteral("-ig"),
                                                      QStringLiteral("-v"), QStringLiteral("-se"), service, dbFile,
                                                      gbakFbk} + login);
                if (s < 0) return 1;
                gbakBackup << s;
            }
        }
        // Restores start only after both backups of the round are done. Each side restores its own
        // backup: ours to a "localhost:" target, gbak to a plain path with -rep and a page size of
        // 8192.
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == oursFirst) {
                QElapsedTimer t;
                t.start();
                if (!ops.DBRestore(QStringLiteral("localhost:") + ourTarget, ourFbk)) return 1;
                ourRestore << t.elapsed() / 1000.0;
            } else {
                const double s = timeGbak(QStringList{QStringLiteral("-c"), QStringLiteral("-rep"), QStringLiteral("-p"),
                                                      QStringLiteral("8192"), QStringLiteral("-v"), QStringLiteral("-se"),
                                                      service, gbakFbk, gbakTarget} + login);
                if (s < 0) return 1;
                gbakRestore << s;
            }
        }
        // Each list has gained exactly one entry this round, so .last() is this round's time.
        std::printf("round %d (%s first): backup ours %.2f s, gbak %.2f s; restore ours %.2f s, gbak %.2f s\n", r + 1,
                    oursFirst ? "ours" : "gbak", ourBackup.last(), gbakBackup.last(), ourRestore.last(),
                    gbakRestore.last());
        std::fflush(stdout);
    }
    // Medians are taken per side rather than per round. A ratio above 1 means our service layer
    // was slower than gbak.
    if (rounds > 0) std::printf("backup  median: ours %.2f s, gbak -b -se %.2f s, ratio %.3f\n", median(ourBackup), median(gbakBackup),
                median(ourBackup) / median(gbakBackup));
    if (rounds > 0) std::printf("restore median: ours %.2f s, gbak -c -se %.2f s, ratio %.3f\n", median(ourRestore),
                median(gbakRestore), median(ourRestore) / median(gbakRestore));

    // The window's code path: the maintenance page's start button, a backup
    // into a folder, while a 1 ms timer measures how long the loop is away.
    {
        QTemporaryDir regDir;
        // The registry lives in a temporary folder and holds the login that the data module and
        // page are given.
        Registry registry(regDir.filePath(QStringLiteral("reg.ini")));
        RegistrySettings::writeDatabaseLogin(registry, {QStringLiteral("SYSDBA"), password});
        TZQDataBaseModule dm;
        dm.CDatabase.setDatabaseName(name);
        dm.CDatabase.setParams(params(password));
        dm.CDatabase.open();
        ActivityLog log;
        log.setFolder(regDir.path());
        RegistrySettings::MainFormExtras extras;
        extras.backPath = folder;
        MaintenancePage::Context ctx;
        ctx.dm = &dm;
        ctx.registry = &registry;
        ctx.log = &log;
        ctx.prompt = &yes;
        ctx.extras = &extras;
        MaintenancePage page(ctx);
        page.loadStoredValues();
        page.resize(800, 600);
        page.show();
        page.BackUpGroup->button(1)->click();
        QElapsedTimer clock;
        // `last` starts at 0, so the first gap is measured from clock.start().
        qint64 last = 0, longest = 0, longestInRun = 0;
        bool inRun = false; // between the service's first and last protocol line
        QTimer tick;
        tick.setInterval(1);
        // Each tick records the gap since the previous one, and a gap well over 1 ms means the
        // loop was busy. longestInRun counts only gaps that end while inRun is set.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            if (inRun) longestInRun = std::max(longestInRun, now - last);
            last = now;
        });
        auto* memo = page.findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        // Only the newest line: reading the whole pane at every line would
        // be this measurement's own stall.
        QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
            // Reads only the last block, so inRun is set by a line starting "Старт " and cleared
            // by one starting "Стоп ".
            const QString last = memo->document()->lastBlock().text();
            if (last.startsWith(QStringLiteral("Старт "))) inRun = true;
            if (last.startsWith(QStringLiteral("Стоп "))) inRun = false;
        });
        clock.start();
        tick.start();
        QElapsedTimer t;
        t.start();
        // click() returns only after the backup, so ticks and pane updates happen only if the
        // backup code lets the event loop run meanwhile. The gaps between ticks therefore show how
        // long it was held away.
        page.StartButton->click();
        tick.stop();
        // The pane names the backup file after the 13-character "BackUp файл: " prefix. That file
        // is deleted so the window's backup does not stay in the folder.
        const QStringList pane = page.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText().split('\n');
        for (const QString& l : pane)
            if (l.startsWith(QStringLiteral("BackUp файл: "))) QFile::remove(l.mid(13));
        std::printf("window backup: %.2f s, %lld protocol lines, longest event-loop stall %lld ms while the service "
                    "runs (goal <= 50), %lld ms over the whole click (closing and reopening the connection included)\n",
                    t.elapsed() / 1000.0, static_cast<long long>(pane.size()), static_cast<long long>(longestInRun),
                    static_cast<long long>(longest));
    }
    // Reached only on success. The early returns after setup skip it.
    cleanup();
    return 0;
}
