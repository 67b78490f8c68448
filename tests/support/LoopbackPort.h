#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nobody listens on (just released by a server of ours):
// a connection there is refused at once.
inline quint16 closedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
