// A script-set file of an update package as the runner reads it: the text
// decoded as a package entry, then the [Script] count and every script
// section's keys.
#include "FuzzCheck.h"
#include "dbupdate/IniText.h"
#include "dbupdate/ScriptSource.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const IniText ini(ScriptSource::decodeText(bytes));
    const int count = ini.intValue(QStringLiteral("Script"), QStringLiteral("Count"));
    ini.value(QStringLiteral("Script"), QStringLiteral("Ver"));
    // The runner walks Count sections; more than the text can hold are all missing.
    for (int i = 1; i <= count && i <= 1000; ++i) {
        const QString section = QStringLiteral("Script%1").arg(i);
        const QString file = ini.value(section, QStringLiteral("file"));
        FUZZ_CHECK(file == file.trimmed());
        ini.value(section, QStringLiteral("msg"));
        ini.intValue(section, QStringLiteral("error_level"));
        ini.intValue(section, QStringLiteral("Hand"));
        ini.intValue(section, QStringLiteral("admin"));
        ini.value(section, QStringLiteral("parname"), QStringLiteral("ID"));
        ini.intValue(section, QStringLiteral("level"));
        if (!ini.hasSection(section)) FUZZ_CHECK(file.isEmpty());
    }
    return 0;
}
