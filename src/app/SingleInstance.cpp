#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_lockFolder(QDir::tempPath()) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lock) m_lock->unlock();
}

QString SingleInstance::lockFileName() const {
    QString base = m_name;
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    if (!user.isEmpty()) base += QLatin1Char('-') + user;
    return QDir(m_lockFolder).filePath(base + QStringLiteral(".lock"));
}

SingleInstance::Outcome SingleInstance::claim() {
    if (m_lock && m_lock->isLocked()) return Outcome::First;
    m_lock = std::make_unique<QLockFile>(lockFileName());
    // A lock of a process that no longer runs is stale at once; a live holder
    // is never considered stale.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // Nobody holds the lock: a server name left by a crashed copy is stale.
        QLocalServer::removeServer(m_name);
        return Outcome::First;
    }
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error != QLockFile::LockFailedError) return Outcome::Failed;
    return askRunningCopy() ? Outcome::ActivatedOther : Outcome::OtherStarting;
}

bool SingleInstance::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(m_connectTimeout)) return false;
    socket.write(activationRequest());
    if (!socket.waitForBytesWritten(m_connectTimeout)) return false;
    // Wait for the acknowledgement so the request is known to have arrived.
    QByteArray reply;
    const QDeadlineTimer deadline(m_connectTimeout);
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
        reply += socket.readAll();
    }
    socket.disconnectFromServer();
    return reply.startsWith(activationReply().trimmed());
}

bool SingleInstance::listen() {
    if (m_server) return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (m_server->listen(m_name)) return true;
    // We hold the lock, so a name still in use belongs to a dead copy.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto handle = [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine().trimmed() != activationRequest().trimmed()) continue;
                socket->write(activationReply());
                socket->flush();
                emit activationRequested();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        handle();
    }
}
