#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdio>

class FbDatabase;

// What the zqc-admin commands share: output, argument parsing and the
// database login rule of Firebird's own tools.
namespace admin {

void print(FILE* to, const QString& text);

// Options "--name value" and flags "--name"; positional arguments in order.
struct Parsed {
    QStringList positional;
    QHash<QString, QString> values;
    QStringList flags;
    QString error;
    QString connection() const { return positional.value(0); }
};
// `positionals`: how many positional arguments the command takes.
Parsed parse(const QStringList& args, const QStringList& valueOptions, const QStringList& flagOptions,
             int positionals = 1);

// Opens `connection` (a plain path embedded, host:path through the server)
// with the user and password of the options `userOption`/`passwordOption`,
// else ISC_USER / ISC_PASSWORD, else SYSDBA with the deployment's default
// password. Prints the server's text and returns false on failure.
bool open(FbDatabase& db, const QString& connection, const Parsed& p, const QString& userOption,
          const QString& passwordOption);

} // namespace admin
