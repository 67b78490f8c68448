#pragma once

#include <QDate>
#include <QString>

// Process-wide values decided during start-up and read by the rest of the
// program. One instance lives for the whole process (see startupValues()).
struct StartupValues {
    bool StartAllowed = false;
    bool isNoOrganisation = false;
    bool PortableMode = false;
    bool AutoStartService = false;
    bool ConnectorConnected = false;
    bool isNewProgramVersion = false;
    bool SignLibReady = false;
    bool isUpdateCancelled = false;
    int LangNum = 0;
    QString programVersion;
    QDate programDate;
};

StartupValues& startupValues();

namespace program {
// The build's own version and date, shown in captions and compared against
// staged builds.
QString version();
QDate date();
// "ZQ Office™. ZQ Connect": the application title used in captions and texts.
QString title();
} // namespace program
