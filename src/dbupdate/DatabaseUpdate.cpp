/*
 * Reads the schema version of the connector database, lists the update steps named in the package
 * index and runs the chosen ones. Every log line goes into a protocol and is also emitted as
 * logLine. readSteps and RunUpdateStep both compare with CurVerLo, so ReadDbVersion has to run
 * before them; without it CurVerLo is 0 and every step counts as above it. run calls RunUpdateStep
 * for each checked step, stops at the first step with errors, then writes the protocol to an
 * owner-only file.
 */
#include "dbupdate/DatabaseUpdate.h"

#include "base/DataFolder.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbTransaction.h"
#include "dbupdate/IniText.h"
#include "dbupdate/ScriptRunner.h"
#include "dbupdate/ScriptSource.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

DatabaseUpdate::DatabaseUpdate(FbDatabase& database, const ScriptSource& package, QObject* parent)
    : QObject(parent), m_db(database), m_package(package) {}

QString DatabaseUpdate::versionText(int hi, int lo) { return schemaVersionText(hi, lo); }

QString DatabaseUpdate::defaultProtocolFolder() {
    return QDir(programDataFolder()).filePath(QStringLiteral("Log"));
}

void DatabaseUpdate::ensureOpen() {
    // Reopens the connection when it is closed; a script run can leave it closed, for example
    // after a lost connection.
    if (!m_db.connected()) m_db.open();
}

void DatabaseUpdate::ReadDbVersion() {
    CurVerHi = 0;
    CurVerLo = 0;
    try {
        ensureOpen();
        FbTransaction tr(m_db, FbTransaction::ReadOnly);
        FbQuery q(tr);
        int hi = 0, lo = 0;
        readSchemaVersion(q, hi, lo);
        tr.commit();
        CurVerHi = hi;
        CurVerLo = lo;
    } catch (...) {
        CurVerHi = 0;
        CurVerLo = 0;
    }
}

QList<DatabaseUpdate::Step> DatabaseUpdate::readSteps(const std::function<void()>& letEventsRun) const {
    QList<Step> steps;
    const QByteArray index = m_package.entry(QStringLiteral("DBVer.ini"));
    // A missing or empty index entry gives no steps.
    if (index.isEmpty()) return steps;
    const IniText ini(ScriptSource::decodeText(index));
    const int count = ini.intValue(QStringLiteral("DBScript"), QStringLiteral("DBVersion"), 0);
    // A DBVersion of 0 or one that cannot be read gives no steps. The cap at 999 keeps every key
    // three digits wide: step 7 becomes key "007" and title "Поновлення до версії 1.007".
    for (int i = 1; i <= count && i <= 999; ++i) {
        const QString key = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString file = ini.value(QStringLiteral("DBScript"), key).trimmed();
        // A blank or missing entry skips its level without ending the list, so the levels may have
        // gaps.
        if (!file.isEmpty()) {
            Step step;
            step.level = i;
            step.setFile = file;
            step.title = QStringLiteral("Поновлення до версії 1.") + key;
            step.checked = CurVerLo < i;
            steps << step;
        }
        if (letEventsRun) letEventsRun();
    }
    return steps;
}

void DatabaseUpdate::add(const QString& line) {
    m_protocol << line;
    emit logLine(line);
}

int DatabaseUpdate::RunUpdateStep(const QString& setFile, int level) {
    FError = 0;
    ScriptRunner runner(m_db, m_package);
    // The runner's lines join this protocol and this object's logLine signal.
    connect(&runner, &ScriptRunner::logLine, this, &DatabaseUpdate::add);
    const QString levelText = QStringLiteral("%1").arg(level, 3, 10, QLatin1Char('0'));
    if (!runner.ReadScriptSet(setFile)) {
        // Without its set the step has not brought the database to its
        // version: counting it as done would let a later step record a
        // version whose changes are missing.
        add(QStringLiteral("Поновлення бази даних до версії 1.") + levelText);
        add(QStringLiteral("Помилка! Відсутній файл ") + setFile);
        FError = 1;
        return FError;
    }
    add(QStringLiteral("Поновлення бази даних до версії 1.") + levelText);
    runner.setErrorCount(0);
    runner.RunScripts();
    FError = runner.errorCount();
    try {
        ensureOpen();
        // Writes the version only after an error-free run, and only above the version read before
        // the run; the insert and its commit use their own transaction.
        if (FError == 0 && CurVerLo < level) {
            FbTransaction tr(m_db, FbTransaction::ReadWrite);
            FbQuery q(tr);
            try {
                q.exec(
                    QStringLiteral("Insert Into ZQC_UP_DB (DB_APP,DB_VER_HI,DB_VER_LO) Values ('ZQC',1,?)"),
                    {level});
            } catch (const FbError&) {
                // A failing insert of the version row itself is not an error of the step.
            }
            tr.commit();
            add(QStringLiteral("Запис версії бази даних 1.") + levelText);
        }
    } catch (const FbError&) {
        add(QStringLiteral("Помилка запису версії бази даних!"));
        ++FError;
    }
    return FError;
}

DatabaseUpdate::RunResult DatabaseUpdate::run(const QList<Step>& steps, const QString& protocolFolder,
                                              const std::function<void(int)>& progress) {
    RunResult result;
    m_protocol.clear();
    const QString stamp = QStringLiteral("dd/MM/yyyy hh:mm");
    add(QStringLiteral("Поновлення бази даних"));
    add(QStringLiteral("Старт ") + QDateTime::currentDateTime().toString(stamp));
    FError = 0;
    for (int i = 0; i < steps.size(); ++i) {
        try {
            // A failed reopen is ignored here; the step's version write reopens again and counts
            // an error if that fails too.
            ensureOpen();
        } catch (const FbError&) {
        }
        if (steps.at(i).checked) {
            // Unchecked steps are skipped but still reported to progress; a step with errors
            // breaks the loop before its progress call.
            if (RunUpdateStep(steps.at(i).setFile, steps.at(i).level) > 0) break;
        }
        // Reports how many steps have been handled, counting from 1: after the third step this is
        // 3.
        if (progress) progress(i + 1);
    }
    result.errors = FError;
    add(QStringLiteral("Стоп ") + QDateTime::currentDateTime().toString(stamp));
    add(QString());
    add(FError > 0 ? QStringLiteral("Помилки при поновлені бази даних!")
                   : QStringLiteral("Поновлення бази даних проведено"));
    try {
        ensureOpen();
    } catch (const FbError&) {
    }

    // With no folder there is no protocol file; the lines stay available through protocol().
    if (protocolFolder.isEmpty()) return result;
    makePrivateFolder(protocolFolder);
    const QString file =
        QDir(protocolFolder)
            .filePath(QStringLiteral("UP-") +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm")) +
                      QStringLiteral(".txt"));
    // The protocol names the database and its errors: the user's alone. A
    // protocol of the same minute is replaced, keeping no wider mode.
    QFile out(file);
    constexpr QFileDevice::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;
    // The mode given to open applies only when the file is created. A file from the same minute
    // keeps its old mode, so the mode is set again, and nothing is written unless it ends as owner
    // read-write.
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate, kPrivate) &&
        (out.permissions() == kPrivate || out.setPermissions(kPrivate))) {
        QTextStream ts(&out);
        for (const QString& line : std::as_const(m_protocol))
            ts << line << "\r\n";
        ts.flush();
        // protocolFile stays empty when a write failed.
        if (out.error() == QFile::NoError) result.protocolFile = file;
    }
    return result;
}
