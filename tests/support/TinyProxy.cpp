/*
 * Runs tinyproxy as a child process. start writes a configuration with the chosen loopback port
 * and Basic credentials into a temporary folder. It launches the program on that configuration and
 * polls the port until it accepts. stop, which the destructor also calls, shuts the proxy down.
 */
#include "support/TinyProxy.h"

#include "support/LoopbackPort.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

namespace {
const QString kProgram = QStringLiteral("/usr/bin/tinyproxy");
}

TinyProxy::~TinyProxy() {
    stop();
}

bool TinyProxy::installed() {
    return QFile::exists(kProgram);
}

bool TinyProxy::start(const QString& user, const QString& password, const QString& extraConfig, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
    m_port = closedLoopbackPort();
    if (m_port == 0) return fail(QStringLiteral("no free loopback port"));
    const QString config = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    // The first arg fills %1 with the port; the second fills %2, %3 and %4 with the user, password
    // and extra lines.
    file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nBasicAuth %2 %3\n"
                              "Allow 127.0.0.1\nMaxClients 20\nLogLevel Warning\n%4")
                   .arg(m_port)
                   .arg(user, password, extraConfig)
                   .toUtf8());
    file.close();
    // Merged channels let the failure message below carry both of the proxy's output streams.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -d keeps tinyproxy in the foreground, so QProcess tracks the proxy itself.
    m_process.start(kProgram, {QStringLiteral("-d"), QStringLiteral("-c"), config});
    if (!m_process.waitForStarted(5000)) return fail(m_process.errorString());
    // There are up to 50 tries, each a connect of up to 200 ms and a 100 ms sleep, about 15 s in
    // all; a proxy that exits ends the wait early.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200)) return true;
        if (m_process.state() == QProcess::NotRunning) break;
        QThread::msleep(100);
    }
    return fail(QString::fromLocal8Bit(m_process.readAll()));
}

void TinyProxy::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    // terminate comes first; kill follows only if the proxy has not ended after 3 s.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}
