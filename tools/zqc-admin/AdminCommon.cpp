#include "AdminCommon.h"

#include "config/DeploymentSettings.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbError.h"

namespace admin {

void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

Parsed parse(const QStringList& args, const QStringList& valueOptions, const QStringList& flagOptions,
             int positionals) {
    Parsed p;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (valueOptions.contains(a)) {
            if (i + 1 >= args.size()) {
                p.error = QStringLiteral("Параметр %1 потребує значення").arg(a);
                return p;
            }
            p.values.insert(a, args[++i]);
        } else if (flagOptions.contains(a)) {
            p.flags << a;
        } else if (a.startsWith(QLatin1String("--")) || p.positional.size() >= positionals) {
            p.error = QStringLiteral("Невідомий параметр: %1").arg(a);
            return p;
        } else {
            p.positional << a;
        }
    }
    if (p.positional.isEmpty()) p.error = QStringLiteral("Не задано базу даних");
    else if (p.positional.size() < positionals) p.error = QStringLiteral("Не задано всі параметри команди");
    return p;
}

bool open(FbDatabase& db, const QString& connection, const Parsed& p, const QString& userOption,
          const QString& passwordOption) {
    QString user = p.values.value(userOption, qEnvironmentVariable("ISC_USER"));
    QString password = p.values.value(passwordOption, qEnvironmentVariable("ISC_PASSWORD"));
    if (user.isEmpty()) user = QStringLiteral("SYSDBA");
    if (password.isEmpty()) password = DeploymentSettings::current().defaultAdminPassword();
    db.setDatabaseName(connection);
    db.setParams(connectorParams(user, password));
    try {
        db.open();
        return true;
    } catch (const FbError& e) {
        print(stderr, QStringLiteral("Не вдалося відкрити базу даних %1:\n%2").arg(connection, e.text()));
        return false;
    }
}

} // namespace admin
