/*
 * Runs the program as a child process with its own temporary home and collects its output. The
 * constructor appends stdout and stderr to m_out and m_err as the event loop delivers them.
 * waitForFinished pulls whatever is left, so the output is complete only after that call. start
 * builds the child's environment from folders under the home, and the registry and log paths come
 * from the same folders. The destructor kills a child still running and waits up to 5 s.
 */
#include "support/ProgramProcess.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>

ProgramProcess::ProgramProcess() {
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_out += m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_err += m_process.readAllStandardError(); });
}

ProgramProcess::~ProgramProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ProgramProcess::registryFile() const {
    // This lies under the config folder that start passes as XDG_CONFIG_HOME.
    return m_home.filePath(QStringLiteral("config/Orvexa/ZQConnect.conf"));
}

QString ProgramProcess::logFile() const {
    // The name follows the date at the time of the call, so a log written before midnight is not
    // found after it.
    return m_home.filePath(QStringLiteral("data/ZQConnect/ZQConnect-") +
                           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

QString ProgramProcess::logText() const {
    QFile file(logFile());
    // A log that is missing or cannot be read gives an empty string.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

void ProgramProcess::start(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    // The tmp and runtime folders are created here, because the child is pointed at them below.
    QDir(m_home.path()).mkpath(QStringLiteral("tmp"));
    QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
    env.insert(QStringLiteral("TMPDIR"), m_home.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The login variables are dropped, so the child gets no database login from the test's own
    // environment.
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));
    // Extra values go in last, so they override the defaults, even the removed login variables.
    for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    // An empty m_program means ZQ_BIN_DIR/ZQConnect.
    m_process.start(m_program.isEmpty() ? qEnvironmentVariable("ZQ_BIN_DIR") + QStringLiteral("/ZQConnect")
                                        : m_program,
                    arguments);
    m_process.waitForStarted(10000);
}

void ProgramProcess::signal(int sig) {
    // The signal is sent only while QProcess still reports the child as running.
    if (m_process.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(m_process.processId()), sig);
}

bool ProgramProcess::waitUntilSignalsHeld(int timeoutMs) {
    // SigBlk of the main thread: SIGHUP, SIGINT and SIGTERM are bits 0, 1 and 14.
    constexpr quint64 held = (1u << (SIGHUP - 1)) | (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    const QString status = QStringLiteral("/proc/%1/status").arg(m_process.processId());
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.startsWith("SigBlk:")) continue;
                bool ok = false;
                // This skips the 7 characters of "SigBlk:" and parses the rest as hexadecimal.
                const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
                if (ok && (mask & held) == held) return true;
            }
        }
        // The file is polled every 2 ms; the loop also stops when the child ends.
        QThread::msleep(2);
    }
    return false;
}

bool ProgramProcess::waitForFinished(int timeoutMs) {
    // A child that has already ended counts as done without waiting, and its remaining output is
    // still collected.
    const bool done = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
    return done;
}

int ProgramProcess::exitCode() const {
    // A crash or a death by signal gives -1 in place of QProcess's exit code.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
