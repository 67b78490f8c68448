/*
 * Runs validation, mend, backup, backup-restore and restore of a connector database through the
 * server's service manager and keeps a protocol of each step. Each public operation appends a
 * header and runs its services through runService. runService loads the client library on the
 * calling thread and hands a service call to ServiceRunner::run, which feeds output lines to
 * append. Afterwards the operation appends the result, shows an error dialog on failure and copies
 * the protocol into the activity log; m_protocol keeps growing until clearProtocol. Validation
 * output is parsed: a summary of warnings alone counts as success, and a summary with errors gains
 * the damaged tables from an online validation. In-process backups go through LocalBackupFile, and
 * restores go to restoreDatabase.
 */
#include "maintenance/DatabaseMaintenance.h"

#include "base/UserPrompt.h"
#include "data/DatabaseNames.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "data/fb/FbQuery.h"
#include "data/fb/FbServiceManager.h"
#include "data/fb/FbTransaction.h"
#include "maintenance/BackupFile.h"
#include "maintenance/MaintenanceNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <filesystem>
#include <future>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace MaintenanceNames;
using ServiceRunner::Outcome;

namespace {

// How often a validation is run again when the summary came without its counts.
constexpr int kSummaryRetries = 3;

using ServiceCall = std::function<void(FbServiceManager& services, const ServiceRunner::LineHandler& onLine)>;

// Validation checks everything; mending repairs what it finds.
FbServiceManager::RepairOptions repairOptions(FbServiceManager::RepairMode mode) {
    // full is set only for Validate; both modes ignore checksums.
    FbServiceManager::RepairOptions o;
    o.mode = mode;
    o.full = mode == FbServiceManager::RepairMode::Validate;
    o.ignoreChecksum = true;
    return o;
}

// These options apply to every backup; the Backup call in runService clears ignoreChecksums only
// for its retry.
FbServiceManager::BackupOptions backupOptions() {
    FbServiceManager::BackupOptions o;
    o.ignoreChecksums = true;
    o.noGarbageCollect = true;
    o.verbose = true;
    return o;
}

} // namespace

QString DatabaseMaintenance::restoredDatabaseProblem(const QString& connection, bool finished,
                                                     QString* file) const {
    // A restore service that did not reach its end is refused before any attachment is tried.
    if (!finished) return FbServiceManager::backupEndedEarlyText();
    FbDatabase db;
    db.setLibraryName(m_settings.clientLibrary);
    db.setDatabaseName(connection);
    // The admin credentials from Settings open the restored database as the connector would.
    db.setParams(connectorParams(m_settings.adminUser, m_settings.adminPassword));
    try {
        db.open();
        FbTransaction tr(db, FbTransaction::ReadOnly);
        FbQuery q(tr);
        // A nonzero shutdown mode means the restored database is not yet open for normal work.
        q.exec(QStringLiteral("SELECT MON$SHUTDOWN_MODE AS M, MON$DATABASE_NAME AS F FROM MON$DATABASE"));
        const int mode = q.asInt(QStringLiteral("M"));
        // The file name is the one the server resolved, trimmed of padding.
        if (file) *file = q.asString(QStringLiteral("F")).trimmed();
        q.close();
        tr.commit();
        db.close();
        if (mode != 0)
            return QStringLiteral(
                "Restore не завершено: відновлена база даних не переведена в робочий режим.");
    } catch (const FbError& e) {
        // An open or query failure also blocks the swap; the engine's own text is added to the
        // message.
        return QStringLiteral("Відновлена база даних не відкривається: ") + e.text();
    }
    return {};
}

DatabaseMaintenance::DatabaseMaintenance(Settings settings, Sinks sinks, Clock clock)
    : m_settings(std::move(settings)), m_sinks(std::move(sinks)), m_clock(std::move(clock)) {
    // Without a given clock, timeText and new backup names use the current local time.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
}

QString DatabaseMaintenance::supportLine() const {
    return QStringLiteral("Рекомендуємо звернутися до служби підтримки ZQOffice, тел. ") +
           m_settings.supportPhones;
}

QString DatabaseMaintenance::timeText() const {
    return m_clock().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// For example, an in-process "db/zq.fdb" run from /srv becomes /srv/db/zq.fdb; remote, empty or
// absolute names come back as DBFilePath gives them.
QString DatabaseMaintenance::restoreTarget(const QString& name) {
    const QString file = DBFilePath(name);
    // The in-process engine takes a relative name from the current folder;
    // the file a server means by one is known to the server alone.
    if (IsRemoteDatabaseName(name) || file.isEmpty() || !QFileInfo(file).isRelative()) return file;
    return QDir::cleanPath(QDir::current().absoluteFilePath(file));
}

bool DatabaseMaintenance::sendsBackup(const QString& name, const QString& backupFile) {
    // An empty service host means the in-process engine, which counts both as local and as
    // in-process.
    const bool inProcess = serviceHost(name).isEmpty();
    return FbServiceManager::canSendBackup(backupFile, inProcess || IsLocalDatabaseName(name), inProcess);
}

bool DatabaseMaintenance::restoresBeside(const QString& name) {
    // Only local names qualify; a path still relative after restoreTarget is refused.
    if (!IsLocalDatabaseName(name)) return false;
    const QString file = restoreTarget(name);
    if (QFileInfo(file).isRelative()) return false;
    const QFileInfo folder(QFileInfo(file).absolutePath());
    // The folder must be writable because the new database file is created next to the old one.
    return folder.isDir() && folder.isWritable();
}

void DatabaseMaintenance::append(const QString& line) {
    // Each line stays in m_protocol for the activity log and goes to the pane when one is set.
    m_protocol << line;
    if (m_sinks.appendLine) m_sinks.appendLine(line);
}

void DatabaseMaintenance::errorDialog(const QString& head, const QString& errorText) {
    // Without a prompt the error is left in the protocol alone.
    if (!m_sinks.prompt) return;
    // The head and the error text are HTML-escaped because the dialog shows rich text.
    m_sinks.prompt->ask(QStringLiteral("<font size=\"2\">") + head.toHtmlEscaped() +
                            QStringLiteral("<br>ERROR: ") + errorText.toHtmlEscaped() +
                            QStringLiteral("<br>") + supportLine(),
                        MessageKind::Error, MessageButton::Ok);
}

// Ends with a warning and no error dialog, because a complete restored database exists under
// m_restoredAside while the old one is left unchanged.
void DatabaseMaintenance::restoredAsideEnd(const QString& text) {
    append(text);
    append(QStringLiteral("Стоп ") + timeText());
    append(QStringLiteral("Restore БД проведено у нову базу даних ") + m_restoredAside +
           QStringLiteral(", базу даних не замінено"));
    if (m_sinks.prompt)
        m_sinks.prompt->ask(QStringLiteral("<font size=\"2\">") + text.toHtmlEscaped(), MessageKind::Warning,
                            MessageButton::Ok);
}

// Exceptions from the log sink are swallowed, so a failing log cannot turn a finished run into a
// thrown error.
void DatabaseMaintenance::copyProtocolToLog(bool ok) {
    try {
        // One entry: an error when the run failed, else information.
        if (m_sinks.addLog)
            m_sinks.addLog(ok ? LogSeverity::Info : LogSeverity::Error, m_protocol.join(QLatin1Char('\n')));
    } catch (...) {
    }
}

// Restore branches off before ServiceRunner; the other three services build a call that runs on
// the runner's side.
Outcome DatabaseMaintenance::runService(const QString& name, Service service, const QString& backupFile) {
    std::shared_ptr<FbClient> client;
    try {
        // Loaded here, on this thread: the worker only uses it.
        client = FbClient::load(m_settings.clientLibrary);
    } catch (const FbError& e) {
        // A library that cannot be loaded gives a failed outcome, and no service starts.
        return Outcome{false, e.text()};
    }
    const QString host = serviceHost(name);
    const QString file = DBFilePath(name);
    ServiceCall call;
    switch (service) {
    case Service::Validate:
        // file is captured by value because the call may run after this frame's locals are gone.
        call = [file](FbServiceManager& s, const ServiceRunner::LineHandler& l) {
            s.repair(file, repairOptions(FbServiceManager::RepairMode::Validate), l);
        };
        break;
    case Service::Mend:
        call = [file](FbServiceManager& s, const ServiceRunner::LineHandler& l) {
            s.repair(file, repairOptions(FbServiceManager::RepairMode::Mend), l);
        };
        break;
    case Service::Backup:
        call = [file, backupFile](FbServiceManager& s, const ServiceRunner::LineHandler& l) {
            try {
                s.backup(file, backupFile, backupOptions(), l);
            } catch (const FbError& e) {
                // Ignoring checksums attaches in the mode for damaged
                // databases, which the server refuses while others are
                // attached; the database has no page checksums to ignore
                // (ODS 12), so the backup runs without that option then.
                if (!e.text().contains(QLatin1String("Incompatible mode of attachment to damaged database")))
                    throw;
                // The retry changes only the checksum option; a second failure propagates out of
                // the call.
                FbServiceManager::BackupOptions o = backupOptions();
                o.ignoreChecksums = false;
                s.backup(file, backupFile, o, l);
            }
        };
        break;
    case Service::Restore:
        return restoreDatabase(name, backupFile);
    }
    // Settings are copied into the worker's lambda, and the client shared_ptr captured beside them
    // keeps the library loaded while it runs.
    const Settings settings = m_settings;
    return ServiceRunner::run(
        [client, host, settings, call](const ServiceRunner::LineHandler& onLine) {
            FbServiceManager services(client, host, settings.adminUser, settings.adminPassword);
            call(services, onLine);
        },
        [this](const QString& line) { append(line); });
}

DatabaseMaintenance::ValidationSummary DatabaseMaintenance::readValidationSummary(const QString& errorText) {
    // "Summary of validation errors", then one line per kind found:
    // "-\tNumber of record level warnings\t: 1".
    static const QRegularExpression count(
        QStringLiteral("^Number of (.+) (errors|warnings)\\s*:\\s*(\\d+)$"));
    // For "Summary of validation errors" followed by "-\tNumber of record level warnings\t: 1",
    // the result is isSummary, warnings 1 and the line "Number of record level warnings : 1".
    ValidationSummary s;
    const QStringList lines = errorText.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = raw.trimmed();
        // Count lines may start with a dash, which is dropped before matching.
        if (line.startsWith(QLatin1Char('-'))) line = line.mid(1).trimmed();
        if (line.isEmpty()) continue;
        if (!s.isSummary) {
            // the first line, else no summary at all
            s.isSummary = line == QLatin1String("Summary of validation errors");
            // If the first non-empty line is not the header, the text is not a summary and the
            // remaining lines are not read.
            if (!s.isSummary) return s;
            continue;
        }
        const QRegularExpressionMatch m = count.match(line);
        if (!m.hasMatch()) {
            // Any line that is not a count makes warningsOnly false, so text that cannot be read
            // never passes as warnings.
            s.unknownLines = true;
            continue;
        }
        // Runs of tabs and spaces become single spaces for the protocol line.
        line.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        s.lines << line;
        (m.captured(2) == QLatin1String("errors") ? s.errors : s.warnings) += m.captured(3).toInt();
    }
    return s;
}

Outcome DatabaseMaintenance::runCheckService(const QString& name, Service service) {
    Outcome o = runService(name, service, {});
    // The server may hand over the summary's first line before the counts
    // that tell warnings from errors; the run is repeated to get them.
    for (int again = 0; !o.ok && again < kSummaryRetries; ++again) {
        const ValidationSummary s = readValidationSummary(o.errorText);
        if (!s.isSummary || s.unknownLines || !s.lines.isEmpty()) break;
        o = runService(name, service, {});
    }
    if (o.ok) return o;
    const ValidationSummary summary = readValidationSummary(o.errorText);
    // Errors, unknown lines or no counts at all keep the failure as the engine reported it.
    if (!summary.warningsOnly()) return o;
    for (const QString& line : summary.lines)
        append(QStringLiteral("Попередження перевірки (не помилка): ") + line);
    return {};
}

QStringList DatabaseMaintenance::readDamagedTables(const QStringList& lines) {
    // "23:06:53.66 Relation 128 (ZQ_TAB)", its errors ("Error: Data page
    // 184 {sequence 0}, line 0 is bad"), then "Relation 128 (ZQ_TAB) : 1
    // ERRORS found"; the time in front is left out.
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}\\.\\d+\\s+"));
    static const QRegularExpression start(QStringLiteral("^Relation (\\d+) \\((.+)\\)$"));
    static const QRegularExpression end(QStringLiteral("^Relation (\\d+) \\((.+)\\) : (\\d+) ERRORS found$"));
    QStringList result;
    QString firstError;
    for (const QString& raw : lines) {
        QString line = raw.trimmed();
        line.remove(time);
        // A new relation resets the error, so no text carries over from the previous relation.
        if (start.match(line).hasMatch()) {
            firstError.clear();
        } else if (line.startsWith(QLatin1String("Error: "))) {
            // Only the first error of each relation is kept.
            if (firstError.isEmpty()) firstError = line.mid(7).trimmed();
        } else if (const QRegularExpressionMatch m = end.match(line); m.hasMatch()) {
            QString text =
                QStringLiteral("Таблиця %1: помилок %2").arg(m.captured(2).trimmed(), m.captured(3));
            if (!firstError.isEmpty()) text += QStringLiteral(" (") + firstError + QLatin1Char(')');
            result << text;
            firstError.clear();
        }
    }
    return result;
}

QStringList DatabaseMaintenance::damagedTables(const QString& name) {
    std::shared_ptr<FbClient> client;
    try {
        client = FbClient::load(m_settings.clientLibrary);
    } catch (const FbError&) {
        // If the library does not load, no table names are added and the caller keeps its error
        // text as it was.
        return {};
    }
    const QString host = serviceHost(name);
    const QString file = DBFilePath(name);
    const Settings settings = m_settings;
    QStringList lines;
    // The run's outcome is ignored; whatever lines arrived are parsed.
    ServiceRunner::run(
        [client, host, settings, file](const ServiceRunner::LineHandler& onLine) {
            FbServiceManager services(client, host, settings.adminUser, settings.adminPassword);
            services.validateOnline(file, onLine);
        },
        [&lines](const QString& line) { lines << line; });
    return readDamagedTables(lines);
}

bool DatabaseMaintenance::DBValidate(const QString& name) {
    return runCheck(name, Service::Validate);
}

bool DatabaseMaintenance::DBMend(const QString& name) {
    return runCheck(name, Service::Mend);
}

// Validation with or without repair: the same protocol and dialogs.
bool DatabaseMaintenance::runCheck(const QString& name, Service service) {
    append(QStringLiteral("Перевірка та виправлення"));
    append(QStringLiteral("База даних: ") + name);
    append(QStringLiteral("Старт ") + timeText());
    Outcome o = runCheckService(name, service);
    if (o.ok) {
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("Перевірка та виправлення БД проведено"));
    } else {
        // The summary counts errors by kind, naming no table: the engine's
        // online validation tells which tables they are in.
        if (const ValidationSummary s = readValidationSummary(o.errorText);
            s.isSummary && (s.errors > 0 || s.lines.isEmpty())) {
            const QStringList tables = damagedTables(name);
            if (!tables.isEmpty()) o.errorText += QLatin1Char('\n') + tables.join(QLatin1Char('\n'));
        }
        append(QStringLiteral("ERROR: ") + o.errorText);
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("Перевірка та виправлення БД не проведено: помилка"));
        errorDialog(QStringLiteral("В процесі перевірки бази даних ") + name +
                        QStringLiteral(" виникли помилки!"),
                    o.errorText);
    }
    copyProtocolToLog(o.ok);
    return o.ok;
}

bool DatabaseMaintenance::DBBackUp(const QString& name, const QString& folder) {
    // A new name of its own: an existing file of that name is never overwritten.
    return backUpTo(name, backupFilePath(name, folder, m_clock()), true);
}

bool DatabaseMaintenance::DBBackUpTo(const QString& name, const QString& file) {
    return backUpTo(name, file, false);
}

Outcome DatabaseMaintenance::runBackup(const QString& name, const QString& file, bool exclusive) {
    // A server writes the backup of a name it serves itself, as its own
    // account and with its own mode; only an in-process backup is ours to
    // place and to keep private.
    if (!serviceHost(name).isEmpty()) return runService(name, Service::Backup, file);
    // If finish is not reached or fails, the destructor removes the work file, the private folder
    // and the claim.
    LocalBackupFile target(file, DBFilePath(name), exclusive);
    if (const QString problem = target.prepare(); !problem.isEmpty()) return Outcome{false, problem};
    Outcome o = runService(name, Service::Backup, target.workPath());
    if (o.ok) {
        // A failure to place the file replaces the service's success.
        if (const QString problem = target.finish(); !problem.isEmpty()) o = Outcome{false, problem};
    }
    return o;
}

bool DatabaseMaintenance::backUpTo(const QString& name, const QString& file, bool exclusive) {
    // Set before the run, so it names the file even when the backup fails.
    m_lastBackupFile = file;
    append(QStringLiteral("BackUp"));
    append(QStringLiteral("База даних: ") + name);
    append(QStringLiteral("BackUp файл: ") + file);
    append(QStringLiteral("Старт ") + timeText());
    const Outcome o = runBackup(name, file, exclusive);
    if (o.ok) {
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("BackUp БД проведено успішно"));
    } else {
        append(QStringLiteral("ERROR: ") + o.errorText);
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("BackUp БД не проведено: помилка"));
        errorDialog(QStringLiteral("В процесі BackUp бази даних ") + name + QStringLiteral(" в файл ") +
                        file + QStringLiteral(" виникли помилки!"),
                    o.errorText);
    }
    copyProtocolToLog(o.ok);
    return o.ok;
}

bool DatabaseMaintenance::DBBackUpRestore(const QString& name) {
    const QString file = backupRestoreFile(name);
    m_lastBackupFile = file;
    append(QStringLiteral("BackUp/Restore"));
    append(QStringLiteral("База даних: ") + name);
    append(QStringLiteral("BackUp файл: ") + file);
    append(QStringLiteral("Старт ") + timeText());

    append(QStringLiteral("Шаг 1: Перевірка"));
    append(QStringLiteral("Старт ") + timeText());
    // A failed mend is only recorded; the backup still runs, and only a backup failure ends the
    // operation.
    Outcome o = runCheckService(name, Service::Mend);
    if (o.ok)
        append(QStringLiteral("Стоп ") + timeText());
    else
        append(QStringLiteral("ERROR: ") + o.errorText); // the backup may still succeed

    append(QStringLiteral("Шаг 2: BackUp"));
    append(QStringLiteral("Старт ") + timeText());
    // Not exclusive: an existing file of this name is replaced.
    o = runBackup(name, file, false);
    if (!o.ok) {
        append(QStringLiteral("ERROR: ") + o.errorText);
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("BackUp-Restore БД не проведено: помилка BackUp, база даних не змінена"));
        errorDialog(QStringLiteral("В процесі BackUp бази даних ") + name + QStringLiteral(" в файл ") +
                        file + QStringLiteral(" виникли помилки!"),
                    o.errorText);
        // The database has not been touched, so the operation stops before any restore.
        copyProtocolToLog(false);
        return false;
    }
    append(QStringLiteral("Стоп ") + timeText());

    append(QStringLiteral("Шаг 3: Restore"));
    append(QStringLiteral("Старт ") + timeText());
    // Restores from the backup that step 2 just wrote.
    o = runService(name, Service::Restore, file);
    if (o.ok) {
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("BackUp-Restore БД проведено успішно"));
    } else if (!m_restoredAside.isEmpty()) {
        restoredAsideEnd(o.errorText);
    } else {
        append(QStringLiteral("ERROR: ") + o.errorText);
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("BackUp-Restore БД не проведено: помилка Restore"));
        errorDialog(QStringLiteral("В процесі Restore бази даних ") + name + QStringLiteral(" з файлу ") +
                        file + QStringLiteral(" виникли помилки!"),
                    o.errorText);
    }
    copyProtocolToLog(o.ok);
    return o.ok;
}

bool DatabaseMaintenance::DBRestore(const QString& name, const QString& backupFile) {
    append(QStringLiteral("Restore"));
    append(QStringLiteral("База даних: ") + name);
    append(QStringLiteral("BackUp файл: ") + backupFile);
    append(QStringLiteral("Старт ") + timeText());
    // Restores straight from the given file, with no validation or fresh backup beforehand.
    const Outcome o = runService(name, Service::Restore, backupFile);
    if (o.ok) {
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("Restore БД проведено успішно"));
    } else if (!m_restoredAside.isEmpty()) {
        restoredAsideEnd(o.errorText);
    } else {
        append(QStringLiteral("ERROR: ") + o.errorText);
        append(QStringLiteral("Стоп ") + timeText());
        append(QStringLiteral("Restore БД не проведено: помилка"));
        errorDialog(QStringLiteral("В процесі Restore бази даних ") + name + QStringLiteral(" з файлу ") +
                        backupFile + QStringLiteral(" виникли помилки!"),
                    o.errorText);
    }
    // The log entry is an error unless the restore succeeded.
    copyProtocolToLog(o.ok);
    return o.ok;
}
