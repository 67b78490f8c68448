#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class FbDatabase;
class ScriptSource;

// The schema update of the connector database without a window: the steps
// the package offers, the current version, the run of the chosen steps with
// its protocol. The update window and the command-line tool both use it.
class DatabaseUpdate : public QObject {
    Q_OBJECT
public:
    struct Step {
        int level = 0;   // the step brings the database to 1.<level>
        QString setFile; // the step's script-set file in the package
        QString title;   // "Поновлення до версії 1.001"
        bool checked = false;
    };
    struct RunResult {
        int errors = 0;
        QString protocolFile; // empty when it could not be written
    };

    // Neither the database nor the package source is owned.
    DatabaseUpdate(FbDatabase& database, const ScriptSource& package, QObject* parent = nullptr);

    // The recorded version; 0.000 when it cannot be read.
    void ReadDbVersion();
    int CurVerHi = 0;
    int CurVerLo = 0;

    // The steps of the package index "DBVer.ini", each checked when it is
    // above the recorded version. Empty when the package or its index is
    // missing or unreadable.
    QList<Step> readSteps(const std::function<void()>& letEventsRun = {}) const;

    // Runs one step's scripts and records its version when it ran without
    // errors and is above the version read before the run. A set file that
    // is missing or empty is one error of the step. Returns the number of
    // errors.
    int RunUpdateStep(const QString& setFile, int level);

    // The whole run: the checked steps in order until one reports errors,
    // the protocol lines, and the protocol file "UP-YYYY-MM-DD-HH-NN.txt" in
    // `protocolFolder` (none when it is empty). `progress` is told after each step (the step index).
    RunResult run(const QList<Step>& steps, const QString& protocolFolder,
                  const std::function<void(int)>& progress = {});

    QStringList protocol() const { return m_protocol; }
    // <local application data>/ZQConnect/Log
    static QString defaultProtocolFolder();
    static QString versionText(int hi, int lo);

signals:
    void logLine(const QString& line);

private:
    void add(const QString& line);
    void ensureOpen();

    FbDatabase& m_db;
    const ScriptSource& m_package;
    QStringList m_protocol;
    int FError = 0;
};
