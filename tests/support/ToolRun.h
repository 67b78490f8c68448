#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a program of the build's bin folder (zqc-admin, ZQConnect) as
// a child process, its standard input empty, waited for with a bound.
struct ToolRun {
    // The exit code; -1 when the program did not start, did not finish in
    // time (it is killed then) or ended on a signal.
    int exitCode = -1;
    QString out;
    QString err;
    int signal = 0; // the signal that ended it (the exit code is then -1)
    QString describe() const;
};

// The program's path in the bin folder the tests are given (ZQ_BIN_DIR).
QString programPath(const QString& name);
ToolRun runProgram(const QString& name, const QStringList& args,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                   int timeoutMs = 180000);
// The same as the account `user` (this process must be root): its user and
// group, no other groups.
ToolRun runProgramAs(const QString& user, const QString& name, const QStringList& args,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = 180000);
// The environment without the database login variables (ISC_USER, ISC_PASSWORD).
QProcessEnvironment withoutDatabaseLogin(QProcessEnvironment env);
// HOME and the XDG folders of the child under `home`: its settings, logs
// and protocol files land there.
QProcessEnvironment withOwnHome(QProcessEnvironment env, const QString& home);
