/*
 * Checks the connector database's schema version while the main window is created, offering the
 * update window for an older schema and reading the version again afterwards.
 */
#include "app/VersionGate.h"

#include "base/UserPrompt.h"
#include "data/TZQDataBaseModule.h"

// Example: "1.002" gives hi 1, lo 2; "3" gives hi 3, lo 0; "x.5" gives hi 0, lo 5.
void parseSchemaVersion(const QString& version, int& hi, int& lo) {
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    bool ok = false;
    hi = (dot < 0 ? version : version.left(dot)).toInt(&ok);
    if (!ok) hi = 0;
    lo = dot < 0 ? 0 : version.mid(dot + 1, 10).toInt(&ok);
    if (dot < 0 || !ok) lo = 0;
}

// The major part is compared first, so 2.000 passes whatever its minor part, while 1.001 fails.
bool isSchemaVersionSufficient(int hi, int lo) {
    return hi >= RequiredVersionHi && (hi != RequiredVersionHi || lo >= RequiredVersionLo);
}

QString requiredVersionText() { return schemaVersionText(RequiredVersionHi, RequiredVersionLo); }

bool runVersionGate(TZQDataBaseModule& dm, UserPrompt& prompt, const VersionGateHooks& hooks) {
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    QString version;
    int hi = 0, lo = 0;
    dm.GetVerCurBase(version, QStringLiteral("C"));
    parseSchemaVersion(version, hi, lo);
    // 0.0 means no readable version at all: the database is taken as the wrong one and no update
    // is offered.
    if (hi == 0 && lo == 0) {
        call(hooks.hideSplash);
        prompt.ask(QStringLiteral("<font size=\"2\">База даних <b>ZQ Connect</b> не відповідає заданій.<br>"
                                  "Робота з програмою ZQ Office™. ZQ Connect неможлива."),
                   MessageKind::Warning, MessageButton::Ok);
        return false;
    }
    if (isSchemaVersionSufficient(hi, lo)) return true;

    call(hooks.hideSplash);
    const int answer = prompt.ask(QStringLiteral("<font size=\"2\">Версія бази даних <b>ZQ Connect</b> ") + version +
                                      QStringLiteral(", для роботи програми потрібна ") + requiredVersionText() +
                                      QStringLiteral(".<br>Бажаєте провести оновлення бази даних?"),
                                  MessageKind::Confirmation, MessageButton::Yes | MessageButton::No);
    if (answer == mrYes) {
        call(hooks.runUpdateWindow);
        // The version is read again because the update window may have left it unchanged; only a
        // sufficient result brings the splash back.
        dm.GetVerCurBase(version, QStringLiteral("C"));
        parseSchemaVersion(version, hi, lo);
        if (isSchemaVersionSufficient(hi, lo)) {
            call(hooks.reshowSplash);
            return true;
        }
    }
    prompt.ask(QStringLiteral("<font size=\"2\">База даних <b>ZQ Connect</b> повинна бути версії ") +
                   requiredVersionText() + QStringLiteral(".<br>Робота з програмою ZQ Office™. ZQ Connect неможлива."),
               MessageKind::Warning, MessageButton::Ok);
    return false;
}
