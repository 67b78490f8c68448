/*
 * Implements the two admin commands that run SQL through the update machinery and print their
 * protocol lines on standard output. updateDb opens the database and reads the recorded version.
 * It then reads the built-in package's steps, runs them into the default protocol folder, and
 * reads the version again to print it. runScript checks the script file before any connection and
 * wraps it in a one-script set, so the same ScriptRunner and error-level rules apply as for a
 * package. Both return kOk only when the run counted no errors, kFailed otherwise, and kUsageError
 * on bad arguments.
 */
#include "UpdateCommands.h"

#include "AdminCommon.h"

#include "data/fb/FbDatabase.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/FolderScriptSource.h"
#include "dbupdate/PackageScriptSource.h"
#include "dbupdate/ScriptRunner.h"

#include <QFile>
#include <QFileInfo>

using namespace admin;
using UpdateCommands::kEmptyScript;
using UpdateCommands::kNoScript;

namespace {
// Both commands pass index 0 to open as the user option and index 1 as the password option, so the
// order of this list must stay.
const QStringList kLoginOptions{QStringLiteral("--user"), QStringLiteral("--password")};

// A script file run on its own: a one-script set around the file, whose
// parameter files (NAME.PAR) are looked up beside it.
class SingleScriptSource : public ScriptSource {
public:
    // The path is split into folder and file name so that entry() can serve the generated set
    // under setName() and every other name, such as the script itself or its NAME.PAR files, from
    // the script's own folder.
    SingleScriptSource(const QString& file, int errorLevel)
        : m_folder(QFileInfo(file).absolutePath()), m_name(QFileInfo(file).fileName()), m_level(errorLevel) {}
    static QString setName() { return QStringLiteral("zqc-admin-run-script.ini"); }
    // For the set name it builds one script entry, so level 1 on "a.sql" gives file=a.sql,
    // msg=a.sql, error_level=1; a real file of that set name beside the script is never read.
    QByteArray entry(const QString& name) const override {
        if (name == setName())
            return QStringLiteral("[Script]\r\nCount=1\r\n[Script1]\r\nfile=%1\r\nmsg=%1\r\nerror_level=%2\r\n")
                .arg(m_name)
                .arg(m_level)
                .toUtf8();
        return m_folder.entry(name);
    }

private:
    FolderScriptSource m_folder;
    QString m_name;
    int m_level;
};
} // namespace

int UpdateCommands::updateDb(const QStringList& args) {
    const Parsed p = parse(args, kLoginOptions, {});
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    FbDatabase db;
    if (!open(db, p.connection(), p, kLoginOptions[0], kLoginOptions[1])) return 1;
    const PackageScriptSource package(UpdatePackage::builtIn());
    DatabaseUpdate update(db, package);
    QObject::connect(&update, &DatabaseUpdate::logLine, [](const QString& line) { print(stdout, line); });
    // Read before readSteps and again after run, so the version printed at the end reflects what
    // the steps changed.
    update.ReadDbVersion();
    const QList<DatabaseUpdate::Step> steps = update.readSteps();
    if (steps.isEmpty()) {
        print(stderr, QStringLiteral("Пакет оновлення бази даних відсутній або пошкоджений."));
        return 1;
    }
    const DatabaseUpdate::RunResult result = update.run(steps, DatabaseUpdate::defaultProtocolFolder());
    update.ReadDbVersion();
    print(stdout, QStringLiteral("Версія бази даних: ") + DatabaseUpdate::versionText(update.CurVerHi, update.CurVerLo));
    if (!result.protocolFile.isEmpty()) print(stdout, QStringLiteral("Протокол: ") + result.protocolFile);
    return result.errors == 0 ? kOk : kFailed;
}

int UpdateCommands::runScript(const QStringList& args) {
    const Parsed p = parse(args, kLoginOptions + QStringList{QStringLiteral("--error-level")}, {}, 2);
    if (!p.error.isEmpty()) {
        print(stderr, p.error);
        return kUsageError;
    }
    const QString file = p.positional.at(1);
    if (!QFileInfo(file).isFile()) {
        print(stderr, QStringLiteral("Файл скрипта не знайдено: ") + file);
        return kNoScript;
    }
    // The runner takes a script without bytes for a missing one; here the
    // file is known to exist, so say what is wrong with it.
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            print(stderr, QStringLiteral("Файл скрипта не прочитано: %1 (%2)").arg(file, f.errorString()));
            return kNoScript;
        }
        // Reading a single byte separates an empty file (kEmptyScript, 65) from an unreadable one
        // (kNoScript, 66) before the database is opened.
        if (f.read(1).isEmpty()) {
            print(stderr, QStringLiteral("Файл скрипта порожній, нічого не виконано: ") + file);
            return kEmptyScript;
        }
    }
    bool ok = true;
    // Without --error-level the level is 1; a value such as "x" fails toInt and ends with
    // kUsageError.
    const int level = p.values.value(QStringLiteral("--error-level"), QStringLiteral("1")).toInt(&ok);
    if (!ok) {
        print(stderr, QStringLiteral("Рівень помилок має бути числом"));
        return kUsageError;
    }
    FbDatabase db;
    if (!open(db, p.connection(), p, kLoginOptions[0], kLoginOptions[1])) return 1;
    SingleScriptSource source(file, level);
    ScriptRunner runner(db, source);
    QObject::connect(&runner, &ScriptRunner::logLine, [](const QString& line) { print(stdout, line); });
    // If the generated set cannot be read, the result is the plain failure code 1; the count is
    // then reset so the printed total covers only this run.
    if (!runner.ReadScriptSet(SingleScriptSource::setName())) return 1;
    runner.setErrorCount(0);
    runner.RunScripts();
    const int errors = runner.errorCount();
    print(errors ? stderr : stdout, QStringLiteral("Помилок: %1").arg(errors));
    return errors == 0 ? kOk : kFailed;
}
