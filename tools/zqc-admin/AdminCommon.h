#pragma once

#include "base/CommandLineHelp.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

class FbDatabase;

// What the zqc-admin commands share: output, argument parsing, the database
// login rule of Firebird's own tools, and the table entry that describes a
// command for --help and the manual page.
namespace admin {

// Exit codes with one meaning in every command.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsageError = 2; // unknown option, missing argument or value

// One zqc-admin command. Its options are listed here for the help text; the
// database login options (loginOptions()) are added to every command with
// `usesDatabase`, and exit code 2 (kUsageError) to every command.
struct Command {
    QString name;    // "create-db"
    QString summary; // one line
    QString usage;   // what follows "zqc-admin NAME "
    // When fewer positional arguments than this are given, the database of
    // the settings (as the service takes it) goes first: 1 for "БАЗА ...",
    // 2 for "БАЗА ФАЙЛ"; 0 where the database must be named.
    int settingsDatabaseBelow = 0;
    QList<help::Option> options;     // its own options
    QList<help::ExitCode> exitCodes; // 0 and its own failures
    int (*run)(const QStringList& args) = nullptr;
    bool usesDatabase = true;
    QString description; // optional paragraphs
};

// The database the service uses: ZQConnectFileDB of this user's settings,
// else the program folder's embedded default database.
QString settingsDatabase();
// The rule of Command::settingsDatabaseBelow for the command that runs now.
void setSettingsDatabaseBelow(int below);

// --db-user / --db-password, as shown in every database command's help;
// the aliases --user / --password are named where the command leaves them
// to the database login.
QList<help::Option> loginOptions(bool userAlias = true, bool passwordAlias = true);
// The help page of one command ("zqc-admin NAME --help").
help::Page commandPage(const Command& command);

void print(FILE* to, const QString& text);
// Prints `error` for `command`; returns kUsageError (main adds the hint to
// the command's help after any kUsageError).
int usageError(const QString& command, const QString& error);

// Options "--name value" or "--name=value" and flags "--name"; positional
// arguments in order; after "--" every argument is positional.
// The database login options are accepted by every command in both
// spellings, --db-user/--db-password and --user/--password, unless the
// command gives --user/--password a meaning of its own (they are then in
// `valueOptions`).
struct Parsed {
    QStringList positional;
    QHash<QString, QString> values;
    QStringList flags;
    QString error;
    QString dbUser;     // from --db-user or --user
    QString dbPassword; // from --db-password or --password
    bool hasDbPassword = false;
    QString connection() const { return positional.value(0); }
};
// `positionals`: how many positional arguments the command takes.
Parsed parse(const QStringList& args, const QStringList& valueOptions, const QStringList& flagOptions,
             int positionals = 1);

// The user and password for `connection`: the options, else ISC_USER /
// ISC_PASSWORD; else SYSDBA, and for a server connection on a terminal the
// password asked for without echo (an empty answer, or no terminal, gives
// the deployment's default password).
struct Login {
    QString user;
    QString password;
};
Login login(const Parsed& p, const QString& connection);

// Opens `connection` (a plain path embedded, host:path through the server)
// with login(). `userOption`/`passwordOption`, when the command parsed them
// itself, take precedence. Prints the server's text and returns false on
// failure.
bool open(FbDatabase& db, const QString& connection, const Parsed& p, const QString& userOption = QString(),
          const QString& passwordOption = QString());

// "host:path" names a server; "C:\..." (one letter) and "/path" do not.
bool isRemoteName(const QString& name);

// One line from the terminal with echo switched off, after `prompt` on
// standard error; empty when standard input is no terminal.
QString readHidden(const QString& prompt);

} // namespace admin
