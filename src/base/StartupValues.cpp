/*
 * Keeps the single StartupValues instance for the whole process and returns the build's fixed
 * version, date and title.
 */
#include "base/StartupValues.h"

StartupValues& startupValues() {
    static StartupValues values;
    return values;
}

namespace program {
QString version() { return QStringLiteral(ZQ_PROGRAM_VERSION); }
QDate date() { return QDate(2023, 4, 4); }
QString title() { return QStringLiteral("ZQ Office™. ZQ Connect"); }
} // namespace program
