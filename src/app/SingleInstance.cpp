#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes `path` a private folder of this user when nothing is there yet, or
// narrows the mode of one that is already the user's own.
bool makePrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (own && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
    ::close(fd);
    return own && SingleInstance::isPrivateFolder(path);
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_lockFolder(runtimeFolder()) {}

bool SingleInstance::isPrivateFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString SingleInstance::runtimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(xdg) && isPrivateFolder(xdg)) return QDir::cleanPath(xdg);
    const QString uid = QString::number(::geteuid());
    const QString inTemp = QDir(QDir::tempPath()).filePath(QStringLiteral("zqconnect-") + uid);
    if (makePrivateFolder(inTemp)) return inTemp;
    // Another user holds that name: a folder in the user's home instead.
    const QString cache = QDir(QDir::homePath()).filePath(QStringLiteral(".cache"));
    QDir().mkpath(cache);
    const QString inHome = QDir(cache).filePath(QStringLiteral("zqconnect-runtime"));
    if (makePrivateFolder(inHome)) return inHome;
    return QString();
}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lockFd >= 0) {
        // Removed while still held: a copy that opened the file just before
        // finds, once it has the lock, that the file is gone, and tries again.
        ::unlink(QFile::encodeName(lockFileName()).constData());
        ::close(m_lockFd);
    }
}

QString SingleInstance::lockFileName() const {
    QString base = m_name;
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    if (!user.isEmpty()) base += QLatin1Char('-') + user;
    return QDir(m_lockFolder).filePath(base + QStringLiteral(".lock"));
}

QString SingleInstance::serverName() const {
    return QDir(m_lockFolder).filePath(m_name);
}

SingleInstance::Outcome SingleInstance::claim() {
    if (m_lockFd >= 0) return Outcome::First;
    // Without a folder of the user's own there is no safe place for the lock:
    // the program runs without the single-copy rule.
    if (m_lockFolder.isEmpty()) return Outcome::Failed;
    const QByteArray path = QFile::encodeName(lockFileName());
    // Taking the lock writes nothing that must reach the disk: a start does
    // not wait for the disk when the folder is on one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Outcome::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK) return Outcome::Failed;
            return askRunningCopy() ? Outcome::ActivatedOther : Outcome::OtherStarting;
        }
        // A lock on a file its holder removed on the way out is no lock:
        // take it on the file that is there now.
        struct stat held {};
        struct stat there {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &there) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
            m_lockFd = fd;
            // Who holds it, for a person who looks.
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.constData(), size_t(pid.size()));
            // Nobody held the lock: a server name left by a crashed copy is stale.
            QLocalServer::removeServer(serverName());
            return Outcome::First;
        }
        ::close(fd);
    }
    return Outcome::Failed;
}

bool SingleInstance::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(serverName());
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
    if (m_lockFolder.isEmpty()) return false;
    if (m_server->listen(serverName())) return true;
    // We hold the lock, so a name still in use belongs to a dead copy.
    QLocalServer::removeServer(serverName());
    return m_server->listen(serverName());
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
