#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running copy per user: a lock on a file held for the life of the
// process (the kernel's own lock: it ends with the process however the
// process ends, so none is ever stale) and a local server the first copy
// listens on, both in the user's runtime folder (a folder nobody else may
// enter, so no other user can take the lock first or answer in the first
// copy's place). A later copy connects, asks the first to bring its window
// forward and ends silently; when the first copy is still starting (lock
// held, nobody listening yet) the later copy ends silently too.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,          // this copy runs; it listens for later copies
        ActivatedOther, // another copy runs and was asked to come forward
        OtherStarting,  // another copy holds the lock but does not listen yet
        Failed,         // the lock could not be taken for another reason; carry on
    };

    // name: the server's name, also the base of the lock file's name.
    explicit SingleInstance(const QString& name = QStringLiteral("ZQ Connect"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder of the lock file and the server (runtimeFolder() by
    // default), for tests.
    void setLockFolder(const QString& folder) { m_lockFolder = folder; }
    QString lockFileName() const;
    // The full name the server listens on: <folder>/<name>.
    QString serverName() const;

    // The user's runtime folder: $XDG_RUNTIME_DIR when it is a folder of this
    // user that nobody else may enter (checked without following a link),
    // else a folder of the user's own with mode 0700 made for it:
    // <temporary folder>/zqconnect-<uid>, or <home>/.cache/zqconnect-runtime
    // when another user holds that name. Empty when none can be had.
    static QString runtimeFolder();
    // Is `path` itself (not a link) a folder of this user closed to others?
    static bool isPrivateFolder(const QString& path);
    // How long a later copy waits for the first copy's answer.
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }

    // Takes the lock, or reaches the running copy. Call once, early.
    Outcome claim();
    // The first copy starts listening (when its window is ready). False when
    // the server could not listen.
    bool listen();
    bool isListening() const;

    // The message a later copy sends and the first copy acknowledges.
    static QByteArray activationRequest() { return QByteArrayLiteral("ACTIVATE\n"); }
    static QByteArray activationReply() { return QByteArrayLiteral("OK\n"); }

signals:
    // A later copy asked this one to restore and raise its window.
    void activationRequested();

private:
    bool askRunningCopy();
    void onNewConnection();

    QString m_name;
    QString m_lockFolder;
    int m_connectTimeout = 3000;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};
