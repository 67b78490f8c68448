// Runs one generated SQL script (tables, indexes, a SET TERM block with a
// procedure and thousands of inserts) through the script runner and through
// isql-fb -i, each on its own fresh server database, and prints both times
// and their ratio (runner / isql).
//
//   bench_script_runner [statements [rounds]]   (default 6000, at least 5000; 3 rounds)
//
// Needs the Firebird server and a folder it can write (/srv/zqtest, or
// ZQ_BENCH_DIR). The SYSDBA password comes from ISC_PASSWORD or from
// /etc/firebird/3.0/SYSDBA.password.
#include "BenchUsage.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/ScriptRunner.h"
#include "support/FbTestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

namespace {

// About `statements` statements: per table a CREATE TABLE, a CREATE INDEX
// and inserts; one procedure in a SET TERM block.
QString generateScript(int statements, int* count) {
    QString s;
    QTextStream out(&s);
    const int tables = 40;
    // Two statements per table and three more are taken off before dividing, so 6000 gives (6000 -
    // 80 - 3) / 40 = 147 inserts per table; the floor division keeps the total at or below the
    // wish, here 80 + 5880 + 4 = 5964.
    const int insertsPerTable = qMax(1, (statements - 2 * tables - 3) / tables);
    int n = 0;
    for (int t = 1; t <= tables; ++t) {
        out << "/* table " << t << " */\n"
            << "CREATE TABLE BENCH_T" << t << " (\n"
            << "    ID INTEGER NOT NULL PRIMARY KEY,\n"
            << "    NAME VARCHAR(60),\n"
            << "    AMOUNT NUMERIC(9,2),\n"
            << "    CREATED DATE DEFAULT \"NOW\"\n"
            << ");\n";
        out << "CREATE INDEX BENCH_IX" << t << " ON BENCH_T" << t << " (NAME);\n";
        // The CREATE TABLE and the CREATE INDEX of this table.
        n += 2;
        for (int i = 1; i <= insertsPerTable; ++i) {
            out << "INSERT INTO BENCH_T" << t << " (ID, NAME, AMOUNT) VALUES (" << i << ", 'Name " << t << '-'
                << i << "', " << i << ".25);\n";
            ++n;
        }
    }
    out << "SET TERM ^ ;\n"
        << "CREATE PROCEDURE BENCH_TOTAL RETURNS (TOTAL INTEGER) AS\n"
        << "DECLARE VARIABLE C INTEGER;\n"
        << "BEGIN\n"
        << "  SELECT COUNT(*) FROM BENCH_T1 INTO :C;\n"
        << "  TOTAL = C;\n"
        << "  SUSPEND;\n"
        << "END^\n"
        << "SET TERM ; ^\n"
        << "COMMIT;\n";
    // The two SET TERM lines, the procedure and the COMMIT.
    n += 4;
    // Pushes anything the stream still buffers into s before s is returned.
    out.flush();
    *count = n;
    return s;
}

// Made with lc_ctype=UTF8, the same character set the runner's connection uses and isql-fb is
// given with -ch UTF8.
void createDatabase(const QString& name, const QString& password) {
    FbDatabase db;
    db.setDatabaseName(name);
    db.setParams({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password,
                  QStringLiteral("lc_ctype=UTF8")});
    db.create();
    db.close();
}

// Errors are swallowed because this also runs after a failed round, when a database may never have
// been made, and it must not throw out of runRound.
void dropDatabase(const QString& name, const QString& password) {
    try {
        FbDatabase db;
        db.setDatabaseName(name);
        db.setParams({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password});
        db.open();
        db.drop();
    } catch (const FbError&) {
    }
}

// Sums count(*) of BENCH_T1 to BENCH_T40 in one transaction; the 40 must match the tables
// generateScript makes, so 6000 statements give 40 * 147 = 5880 rows.
int countRows(const QString& name, const QString& password) {
    FbDatabase db;
    db.setDatabaseName(name);
    db.setParams({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password});
    db.open();
    FbTransaction tr(db);
    FbQuery q(tr);
    int total = 0;
    for (int t = 1; t <= 40; ++t) {
        q.prepare(QStringLiteral("select count(*) N from BENCH_T%1").arg(t));
        q.open();
        if (q.next()) total += q.asInt(QStringLiteral("N"));
        q.close();
    }
    tr.commit();
    db.close();
    return total;
}

struct Round {
    qint64 runnerMs = 0;
    qint64 isqlMs = 0;
    bool ok = false;
};

// One round: both fresh databases, the runner, then isql-fb.
Round runRound(const QString& folder, const QString& tag, const QString& scriptDir, const QString& password) {
    Round r;
    // The process id tag keeps runs started at the same time apart; the localhost: prefix attaches
    // through the server rather than an embedded engine.
    const QString runnerDb = QStringLiteral("localhost:%1/bench_runner_%2.fdb").arg(folder, tag);
    const QString isqlDb = QStringLiteral("localhost:%1/bench_isql_%2.fdb").arg(folder, tag);
    try {
        createDatabase(runnerDb, password);
        createDatabase(isqlDb, password);

        // The runner, through the whole path: set file, source, executor.
        FbDatabase db;
        db.setDatabaseName(runnerDb);
        db.setParams({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password,
                      QStringLiteral("lc_ctype=UTF8")});
        FolderScriptSource source(scriptDir);
        ScriptRunner runner(db, source);
        QStringList protocol;
        // Log lines are kept so that the first 20 can be shown when the round fails.
        QObject::connect(&runner, &ScriptRunner::logLine, &runner, [&](const QString& l) { protocol << l; });
        // The runner's time covers open, reading the set file, running and close, but not the
        // database creation above.
        QElapsedTimer timer;
        timer.start();
        db.open();
        // bench.ini, written by main, names bench.sql as its single script.
        runner.ReadScriptSet(QStringLiteral("bench.ini"));
        runner.RunScripts();
        db.close();
        r.runnerMs = timer.elapsed();

        // isql-fb on its own database; the password goes by environment.
        QProcess isql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        env.insert(QStringLiteral("ISC_PASSWORD"), password);
        isql.setProcessEnvironment(env);
        isql.setProcessChannelMode(QProcess::MergedChannels);
        // The isql-fb time includes its process start and end.
        timer.restart();
        isql.start(QStringLiteral("isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-i"),
                    QDir(scriptDir).filePath(QStringLiteral("bench.sql")), isqlDb});
        // Ten minutes at most; on time-out the process is killed, and the time up to then still
        // counts.
        if (!isql.waitForFinished(600000)) {
            std::fprintf(stderr, "isql-fb did not finish\n");
            isql.kill();
            isql.waitForFinished();
        }
        r.isqlMs = timer.elapsed();
        // With merged channels this holds isql-fb's error messages too; they are shown only when
        // the round fails.
        const QByteArray isqlOutput = isql.readAll();

        // Counted after both timers stopped, so the counting is not part of either time.
        const int runnerRows = countRows(runnerDb, password);
        const int isqlRows = countRows(isqlDb, password);
        std::printf(
            "  runner %6lld ms (%d errors, %d rows)   isql-fb %6lld ms (exit %d, %d rows)   ratio %.2f\n",
            (long long)r.runnerMs, runner.errorCount(), runnerRows, (long long)r.isqlMs, isql.exitCode(),
            isqlRows, r.isqlMs > 0 ? double(r.runnerMs) / double(r.isqlMs) : 0.0);
        // The isql-fb exit code is printed but not checked; the rows must match and be more than
        // zero, so an empty result on both sides still fails.
        r.ok = runner.errorCount() == 0 && runnerRows == isqlRows && runnerRows > 0;
        if (!r.ok) {
            for (const QString& l : protocol.mid(0, 20))
                std::fprintf(stderr, "%s\n", qPrintable(l));
            std::fprintf(stderr, "%s\n", isqlOutput.left(2000).constData());
        }
    } catch (const FbError& e) {
        std::fprintf(stderr, "Firebird error: %s\n", qPrintable(e.text()));
    }
    // Dropped after the try, so also after a Firebird error; each round starts on new databases.
    dropDatabase(runnerDb, password);
    dropDatabase(isqlDb, password);
    return r;
}

} // namespace


namespace {
const char* const kUsage =
    "Usage: bench_script_runner [STATEMENTS [ROUNDS]]   (default 6000, at least 5000; 3 rounds)\n"
    "  One generated SQL script through the script runner and through isql-fb -i, each\n"
    "  on its own server database. Needs the Firebird server and a folder it can write\n"
    "  (/srv/zqtest or ZQ_BENCH_DIR).\n";
} // namespace

int main(int argc, char** argv) {
    if (benchAnswersHelp(argc, argv, kUsage)) return 0;
    QCoreApplication app(argc, argv);
    // A missing or non-numeric count reads as 0 and is raised to 5000.
    const int wanted = qMax(5000, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 6000);
    // Non-numeric, zero or too large round counts are clamped to 1 ... 20.
    const int rounds = qBound(1, argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3, 20);
    const QString password = FbTestEnv::sysdbaPassword();
    if (password.isEmpty()) {
        std::fprintf(stderr, "no SYSDBA password (ISC_PASSWORD or /etc/firebird/3.0/SYSDBA.password)\n");
        return 2;
    }
    const QString folder = qEnvironmentVariable("ZQ_BENCH_DIR", QStringLiteral("/srv/zqtest"));
    const QString tag = QString::number(QCoreApplication::applicationPid());

    // The temporary folder and both files in it are removed when main returns.
    QTemporaryDir dir;
    int statements = 0;
    const QString script = generateScript(wanted, &statements);
    {
        // The block scope closes both files, so their contents are on disk before the rounds read
        // them.
        QFile sql(dir.filePath(QStringLiteral("bench.sql")));
        QFile ini(dir.filePath(QStringLiteral("bench.ini")));
        if (!sql.open(QIODevice::WriteOnly) || !ini.open(QIODevice::WriteOnly)) return 2;
        sql.write(script.toUtf8());
        ini.write("[Script]\nCount=1\n[Script1]\nfile=bench.sql\nmsg=bench\nerror_level=1\n");
    }

    // Commit times on a shared disk vary a lot: several rounds, each side on
    // a fresh database, and the totals compared.
    std::printf("statements per run: %d, rounds: %d\n", statements, rounds);
    qint64 runnerTotal = 0;
    qint64 isqlTotal = 0;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        const Round r = runRound(folder, tag, dir.path(), password);
        // A failed round does not stop the others; it only turns the exit code to 1.
        ok = ok && r.ok;
        runnerTotal += r.runnerMs;
        isqlTotal += r.isqlMs;
    }
    std::printf("runner total:      %lld ms\n", (long long)runnerTotal);
    std::printf("isql-fb -i total:  %lld ms\n", (long long)isqlTotal);
    // The goal is only printed; the exit code depends on the rounds' ok alone.
    std::printf("ratio runner/isql: %.2f (goal: at most 1.20)\n",
                isqlTotal > 0 ? double(runnerTotal) / double(isqlTotal) : 0.0);
    return ok ? 0 : 1;
}
