#pragma once

#include <QString>
#include <functional>

class TZQDataBaseModule;
class UserPrompt;

// The schema version the program needs: 1.002.
inline constexpr int RequiredVersionHi = 1;
inline constexpr int RequiredVersionLo = 2;

// hi is the number before the first "." and lo the number in at most ten
// characters after it; 0 where a part is missing or not a number.
void parseSchemaVersion(const QString& version, int& hi, int& lo);
// At least the required version (any major above 1 passes).
bool isSchemaVersionSufficient(int hi, int lo);
// "1.002"
QString requiredVersionText();

struct VersionGateHooks {
    std::function<void()> hideSplash;
    std::function<void()> reshowSplash;
    // Runs the database update window modally for the connector database.
    std::function<void()> runUpdateWindow;
};

// The check made while the main window is created: true when the program
// may start. Asks to update an older schema and warns when it cannot start.
bool runVersionGate(TZQDataBaseModule& dm, UserPrompt& prompt, const VersionGateHooks& hooks);
