#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real program (ZQConnect from the build's bin folder) as a child
// process with its own home: registry, log folder, temporary folder (so its
// single-copy lock never meets another test's copy). The window program runs
// on the offscreen platform.
class ProgramProcess {
public:
    ProgramProcess();
    ~ProgramProcess();

    QString homePath() const { return m_home.path(); }
    // The registry file the child reads and writes.
    QString registryFile() const;
    // The day's log file of the child.
    QString logFile() const;

    // Another copy of the program (a program folder of the test's own);
    // by default the build's bin folder.
    void setProgram(const QString& path) { m_program = path; }
    // A value of the child's environment (set after the defaults, which
    // leave out ISC_USER and ISC_PASSWORD).
    void setEnvironmentValue(const QString& name, const QString& value) { m_extraEnvironment.insert(name, value); }
    void start(const QStringList& arguments);
    // Sends a signal to the child.
    void signal(int sig);
    // The child has blocked the termination signals (main() has run its
    // first line); false when it ended or did not get there in time.
    bool waitUntilSignalsHeld(int timeoutMs);
    // Waits for the end (bounded); collects what is left of the output.
    bool waitForFinished(int timeoutMs);

    QProcess& process() { return m_process; }
    QString stdoutText() const { return QString::fromLocal8Bit(m_out); }
    QString stderrText() const { return QString::fromLocal8Bit(m_err); }
    QString logText() const;
    // Exit code, or -1 when the child did not exit normally (a crash or a
    // signal's default action).
    int exitCode() const;

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_out, m_err;
    QString m_program;
    QHash<QString, QString> m_extraEnvironment;
};
