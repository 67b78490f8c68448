/*
 * Runs the checks made before the first connection to the connector database. It warns when this
 * user lacks the group of a shared installation, or offers to create the program folder's missing
 * default embedded database. It also builds the HTML texts shown when creating or connecting
 * fails. whatToAsk is the one decision that both wouldAsk and beforeConnecting use, so the two
 * agree on whether a question comes. On Yes, beforeConnecting calls createInPlace, which makes the
 * missing folders, creates the file, builds the connector schema, runs the built-in update package
 * and closes the database again. Failures come back as HTML in Creation.errorHtml.
 */
#include "app/DatabaseStartCheck.h"

#include "app/VersionGate.h"
#include "base/DataFolder.h"
#include "base/UserPrompt.h"
#include "data/ConnectorSchema.h"
#include "data/DatabaseAccessAdvice.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/PackageScriptSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace DatabaseStartCheck {
namespace {
// The text is escaped before it is wrapped, so a path holding "<" or "&" cannot break the markup
// of the message it goes into.
QString bold(const QString& text) {
    return QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>");
}

// Compares absolute, cleaned paths, so "./data/../db.fdb" and "db.fdb" taken from the same working
// directory count as the same file. Symlinks are not resolved, so a link and its target differ.
bool sameFile(const QString& a, const QString& b) {
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// The folders of `folder` that are not there yet, each private to the user
// (as `zqc-admin create-db` makes them); the problem, if any.
QString makeFoldersOf(const QString& folder) {
    // On failure, made.failed names the folder that could not be made and made.error holds an
    // errno value. That value is turned into the system's message, decoded from the local 8-bit
    // encoding, and appended as the engine line.
    const MissingFolders made = makeMissingFolders(folder);
    if (made.ok()) return {};
    return QStringLiteral("Каталог %1 не вдалося створити.").arg(bold(made.failed)) +
           DatabaseAccessAdvice::engineTextLine(QString::fromLocal8Bit(std::strerror(made.error)));
}

// Opens a small-font block and ends with "<br>", so callers append their detail on a new line;
// createInPlace chops those four characters when the engine text should follow the sentence
// directly.
QString failedToCreate(const QString& path) {
    return QStringLiteral("<font size=\"2\">Не вдалося створити базу даних %1.<br>").arg(bold(path));
}
} // namespace

// An empty program folder, or a name that does not open in process, gives false at once, so only a
// local file is reported missing. A dangling symlink is not missing here: exists() is false for it
// but isSymLink() is true, so the start never offers to create a database over a link.
bool isMissingDefault(const QString& databaseName, const ConnectorSite& site) {
    if (site.programFolder.isEmpty() || !DatabaseAccessAdvice::opensInProcess(databaseName)) return false;
    if (!sameFile(databaseName, site.defaultDatabaseName())) return false;
    const QFileInfo file(databaseName);
    return !file.exists() && !file.isSymLink();
}

Creation createInPlace(const QString& path, const QString& adminPassword, const LogLine& log) {
    Creation result;
    // Folders come first because the engine's create needs the parent directory. A failure here
    // returns before any database object is touched.
    const QString folderProblem = makeFoldersOf(QFileInfo(path).absolutePath());
    if (!folderProblem.isEmpty()) {
        result.errorHtml = failedToCreate(path) + folderProblem;
        return result;
    }
    FbDatabase db;
    db.setDatabaseName(path);
    db.setParams(connectorParams(QStringLiteral("SYSDBA"), adminPassword));
    try {
        db.create();
    } catch (const FbError& e) {
        // chopped(4) drops the trailing "<br>" so the engine text joins the sentence. Nothing was
        // created at this point, so nothing is dropped.
        result.errorHtml = failedToCreate(path).chopped(4) + DatabaseAccessAdvice::engineTextLine(e.text());
        return result;
    }
    try {
        ConnectorSchema::createConnectorDatabase(db);
    } catch (const FbError& e) {
        // A half-made database is of no use: remove what this run created.
        try {
            // Drop is tried only on a live connection, and its own error is swallowed, so the
            // message shown is the schema error, not the cleanup error.
            if (db.connected()) db.drop();
        } catch (const FbError&) {
        }
        result.errorHtml = failedToCreate(path) + QStringLiteral("Таблиці бази даних не створено.") +
                           DatabaseAccessAdvice::engineTextLine(e.text());
        return result;
    }
    if (log) log(QStringLiteral("Створено базу даних ZQ Connect: %1").arg(path));

    // The same update as `zqc-admin update-db`: the built-in package's steps above the version.
    const PackageScriptSource package(UpdatePackage::builtIn());
    DatabaseUpdate update(db, package);
    // The lambda holds `log` by reference. That is sound only because `update` is local and dies
    // before createInPlace returns.
    if (log)
        QObject::connect(&update, &DatabaseUpdate::logLine, &update,
                         [&log](const QString& line) { log(line); });
    // The version is read before readSteps, and again after the run at the next read.
    update.ReadDbVersion();
    const QList<DatabaseUpdate::Step> steps = update.readSteps();
    // An empty step list counts as one error with no protocol file, so it ends in the "created but
    // not updated" message below without a protocol line.
    const DatabaseUpdate::RunResult run = steps.isEmpty()
                                              ? DatabaseUpdate::RunResult{1, QString()}
                                              : update.run(steps, DatabaseUpdate::defaultProtocolFolder());
    // Read again after the run so the version reported and checked is the one the database
    // actually reached, also after a run that stopped part way.
    update.ReadDbVersion();
    result.version = DatabaseUpdate::versionText(update.CurVerHi, update.CurVerLo);
    try {
        // A failing close is ignored; the outcome rests only on the run and the version read
        // above.
        db.close();
    } catch (const FbError&) {
    }
    // Either condition fails the creation. For example, if the program required 1.002 and an
    // error-free run reached only 1.001, the check still fails. Unlike a schema failure, the
    // database file is kept in this case.
    if (run.errors != 0 || !isSchemaVersionSufficient(update.CurVerHi, update.CurVerLo)) {
        result.errorHtml =
            QStringLiteral("<font size=\"2\">Базу даних %1 створено, але її не вдалося оновити до "
                           "версії %2 (версія бази даних: %3).")
                .arg(bold(path), requiredVersionText(), result.version);
        if (!run.protocolFile.isEmpty())
            result.errorHtml += QStringLiteral("<br>Протокол оновлення: %1").arg(bold(run.protocolFile));
        return result;
    }
    result.ok = true;
    return result;
}

namespace {
// What is to be said before the first connection: the group advice when
// this user lacks access to a shared installation, else whether the program
// folder's default database is missing.
struct BeforeConnecting {
    QString advice;
    bool missingDefault = false;
    // At most one of the two is ever set, since whatToAsk looks for a missing default only when
    // there is no advice.
    bool anything() const { return !advice.isEmpty() || missingDefault; }
};
// Remote names, and names other than the program folder's default, return an empty result at once.
// Otherwise the group advice takes precedence, and the missing-default check runs only when there
// is none.
BeforeConnecting whatToAsk(const QString& databaseName, const ConnectorSite& site,
                           const ProcessIdentity& who) {
    BeforeConnecting what;
    if (!DatabaseAccessAdvice::opensInProcess(databaseName) ||
        !sameFile(databaseName, site.defaultDatabaseName()))
        return what;
    const SharedInstallation shared = DatabaseAccessAdvice::sharedInstallation(site.programFolder, who);
    what.advice = DatabaseAccessAdvice::groupAdvice(shared, who);
    if (what.advice.isEmpty()) what.missingDefault = isMissingDefault(databaseName, site);
    return what;
}
} // namespace

// Shares whatToAsk with beforeConnecting, so a true result here means beforeConnecting will show a
// prompt.
bool wouldAsk(const QString& databaseName, const ConnectorSite& site, const ProcessIdentity& who) {
    return whatToAsk(databaseName, site, who).anything();
}

bool beforeConnecting(const QString& databaseName, const ConnectorSite& site, UserPrompt& prompt,
                      const ProcessIdentity& who, const LogLine& log, const std::function<void()>& busy) {
    const BeforeConnecting what = whatToAsk(databaseName, site, who);
    const QString& advice = what.advice;
    if (!advice.isEmpty()) {
        prompt.ask(QStringLiteral("<font size=\"2\">Немає доступу до бази даних <b>ZQ Connect</b> цього "
                                  "комп'ютера.<br>") +
                       advice,
                   MessageKind::Warning, MessageButton::Ok);
        // After the warning the start goes on without creating anything, hence false.
        return false;
    }
    if (!what.missingDefault) return false;
    const int answer = prompt.ask(
        QStringLiteral("<font size=\"2\">У теці програми ще немає бази даних <b>ZQ Connect</b> (%1).<br>"
                       "Створити її зараз? Буде створено нову базу даних і оновлено її вбудованим пакетом "
                       "оновлення (щонайменше до версії %2), як це роблять команди<br>%3<br>%4")
            .arg(bold(databaseName), requiredVersionText(),
                 bold(QStringLiteral("zqc-admin create-db ") + databaseName),
                 bold(QStringLiteral("zqc-admin update-db ") + databaseName)),
        MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
    // Any answer other than Yes, including a closed dialog, leaves the database uncreated.
    if (answer != mrYes) return false;
    // busy is called only after the user agreed, right before the slow creation work.
    if (busy) busy();
    const Creation made = createInPlace(databaseName, site.defaultAdminPassword, log);
    if (!made.ok) {
        prompt.ask(made.errorHtml, MessageKind::Error, MessageButton::Ok);
        return false;
    }
    // The version is logged only when creation and update both succeeded; failures go to the error
    // prompt above instead.
    if (log) log(QStringLiteral("Базу даних ZQ Connect оновлено до версії %1").arg(made.version));
    return true;
}

QString noConnectionText(const std::optional<FbError>& firstError, const QString& databaseName,
                         const ConnectorSite& site, const ProcessIdentity& who) {
    QString text =
        QStringLiteral("<font size=\"2\">Відсутнє підключення до бази даних <b>ZQ Connect</b>.<br>");
    // The reason and the engine line are added only when the first failure was recorded; otherwise
    // only the fixed first and last sentences remain.
    if (firstError) {
        text += DatabaseAccessAdvice::reasonText(*firstError, databaseName, site.programFolder, who) +
                DatabaseAccessAdvice::engineTextLine(firstError->text()) + QStringLiteral("<br>");
    }
    return text + QStringLiteral("Робота з програмою ZQ Office™. ZQ Connect неможлива.");
}

} // namespace DatabaseStartCheck
