/*
 * Starts real mail servers and certificate tooling as child processes for tests. runTool runs a
 * command to completion and reports its merged output on failure. TestCertificates uses it to make
 * a CA and two CA-signed server certificates; those paths are then passed to DovecotPeer::start or
 * SmtpPeer::start. DovecotPeer prepares a Maildir, a passwd file, and a config with fresh loopback
 * ports, then waits until all four ports accept connections. SmtpPeer starts a Python script and
 * learns its port from the first stdout line, and messages reads back the JSON files the script
 * writes. Both peers stop their process on stop or in their destructor.
 */
#include "support/MailPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZQ_TEST_SUPPORT_DIR
#error ZQ_TEST_SUPPORT_DIR must name tests/support
#endif

namespace {

const QString kDovecot = QStringLiteral("/usr/sbin/dovecot");
const QString kPython = QStringLiteral("/usr/bin/python3"); // Debian's, where python3-aiosmtpd lives

// Fails when the program does not start within 10 s, does not finish within 60 s, crashes, or
// exits non-zero. The error text, if requested, holds the command line and its merged output.
bool runTool(const QString& program, const QStringList& args, QString* error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        if (error)
            *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAll());
        // Ends a process that is still running after the 60 s wait before returning.
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Waits at most 500 ms; the socket is closed when it goes out of scope, so a probe leaves no
// connection open.
bool portAccepts(int port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return s.waitForConnected(500);
}

// Gives the tree to `uid`/`gid` (the mail processes' user).
void chownTree(const QString& root, uid_t uid, gid_t gid) {
    ::chown(QFile::encodeName(root).constData(), uid, gid);
    const QDir dir(root);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Directories that are symlinks are not descended into, so the walk never leaves the tree.
        // The results of chown are not checked.
        if (entry.isDir() && !entry.isSymLink()) chownTree(entry.filePath(), uid, gid);
        else ::chown(QFile::encodeName(entry.filePath()).constData(), uid, gid);
    }
}

// Closes stdin, sends SIGTERM, and waits 10 s before SIGKILL with a further 5 s wait. A process
// that is not running is left alone.
void stopProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.closeWriteChannel();
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

bool TestCertificates::create(const QString& folder, QString* error) {
    const QDir dir(folder);
    // All path members are set before anything runs, so they hold paths even when creation fails
    // later.
    caFile = dir.filePath(QStringLiteral("ca.crt"));
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    certFile = dir.filePath(QStringLiteral("server.crt"));
    keyFile = dir.filePath(QStringLiteral("server.key"));
    otherCertFile = dir.filePath(QStringLiteral("other.crt"));
    otherKeyFile = dir.filePath(QStringLiteral("other.key"));
    const QString openssl = QStringLiteral("openssl");
    // A self-signed CA with an unencrypted (-nodes) RSA 2048 key, valid for 2 days.
    if (!runTool(openssl,
                 {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                  QStringLiteral("-nodes"), QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caFile,
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=ZQ Connect Test CA")},
                 error))
        return false;
    // For each certificate: write an extension file (SAN, not a CA, server auth), make a key and
    // CSR, then sign it with the CA. Because of &&, signing runs only when the CSR step succeeded.
    // -CAcreateserial creates the CA serial file on first use.
    const auto issue = [&](const QString& cert, const QString& key, const QString& cn, const QString& san) {
        const QString csr = cert + QStringLiteral(".csr");
        const QString ext = cert + QStringLiteral(".ext");
        if (!writeFile(ext, ("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                                .toUtf8()))
            return false;
        return runTool(openssl,
                       {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + cn},
                       error) &&
               runTool(openssl,
                       {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                        QStringLiteral("-CA"), caFile, QStringLiteral("-CAkey"), caKey,
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), cert, QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), ext},
                       error);
    };
    if (!issue(certFile, keyFile, QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1,DNS:localhost")))
        return false;
    if (!issue(otherCertFile, otherKeyFile, QStringLiteral("mail.other.test"), QStringLiteral("DNS:mail.other.test")))
        return false;
    // the servers' processes read the keys under their own users
    for (const QString& f : {keyFile, otherKeyFile, certFile, otherCertFile, caFile})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ReadOther);
    return true;
}

DovecotPeer::~DovecotPeer() {
    stop();
}

// `why` is written without a null check, so callers must pass a string.
bool DovecotPeer::available(QString* why) {
    if (!QFileInfo(kDovecot).isExecutable()) {
        *why = QStringLiteral("dovecot is not installed (scripts/install-deps.sh)");
        return false;
    }
    if (::geteuid() != 0) {
        *why = QStringLiteral("the dovecot peer runs its mail user as nobody and needs root");
        return false;
    }
    if (!getpwnam("dovenull") || !getpwnam("dovecot") || !getpwnam("nobody")) {
        *why = QStringLiteral("the users of the dovecot package are missing");
        return false;
    }
    return true;
}

bool DovecotPeer::start(const QString& folder, const QString& certFile, const QString& keyFile, int messages,
                        QString* error) {
    QString why;
    if (!available(&why)) {
        *error = why;
        return false;
    }
    const QDir dir(folder);
    // the mail and auth processes run as other users and must reach their
    // files: the folder readable, the folders above it (ours) searchable
    dir.mkpath(QStringLiteral("."));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Walks up to, but not including, the root. Only folders owned by this user that lack o+x get
    // g+x and o+x added: for example mode 0700 becomes 0711. Other folders are left untouched.
    for (QDir up(folder); up.cdUp() && !up.isRoot();) {
        struct stat st;
        const QByteArray path = QFile::encodeName(up.absolutePath());
        if (::stat(path.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IXOTH) == 0)
            ::chmod(path.constData(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH);
    }
    const QString mail = dir.filePath(QStringLiteral("mail"));
    for (const char* sub : {"cur", "new", "tmp"}) dir.mkpath(QStringLiteral("mail/Maildir/") + QLatin1String(sub));
    // Each message file name is built from i, so names are distinct. With messages 0 the mailbox
    // is empty.
    for (int i = 1; i <= messages; ++i) {
        const QByteArray m = "From: someone@zqtest.localhost\r\nTo: " + user().toUtf8() +
                             "\r\nSubject: Message " + QByteArray::number(i) + "\r\n\r\nText " +
                             QByteArray::number(i) + "\r\n";
        writeFile(dir.filePath(QStringLiteral("mail/Maildir/new/%1.M%2P1.zqtest").arg(1700000000 + i).arg(i)), m);
    }
    const passwd* nobody = getpwnam("nobody");
    // The userdb below runs mail access as nobody, so the mailbox must belong to nobody.
    chownTree(mail, nobody->pw_uid, nobody->pw_gid);
    const QString passwdFile = dir.filePath(QStringLiteral("passwd"));
    // One passwd-file line, user:{PLAIN}password, matching the passdb scheme=PLAIN.
    writeFile(passwdFile, (user() + QStringLiteral(":{PLAIN}") + password() + QLatin1Char('\n')).toUtf8());
    const QString base = dir.filePath(QStringLiteral("run"));
    const QString log = dir.filePath(QStringLiteral("dovecot.log"));
    const QString conf = dir.filePath(QStringLiteral("dovecot.conf"));

    // A port from closedLoopbackPort is free only when probed and can be taken before dovecot
    // binds it. Each attempt therefore picks four new ports, up to 4 attempts.
    for (int attempt = 0; attempt < 4; ++attempt) {
        pop3Port = closedLoopbackPort();
        pop3sPort = closedLoopbackPort();
        imapPort = closedLoopbackPort();
        imapsPort = closedLoopbackPort();
        // The instance name combines the process id and the POP3 port, so each attempt differs.
        // The "<" before the cert and key paths makes dovecot read the file contents. The
        // eight-string arg fills %1 to %8, and each later arg replaces the lowest number left:
        // imapPort goes to %9, imapsPort to %10, pop3Port to %11, pop3sPort to %12.
        const QString text =
            QStringLiteral(
                "base_dir = %1\n"
                "state_dir = %1/state\n"
                "instance_name = zqtest-%2\n"
                "log_path = %3\n"
                "protocols = pop3 imap\n"
                "listen = 127.0.0.1\n"
                "ssl = yes\n"
                "ssl_cert = <%4\n"
                "ssl_key = <%5\n"
                "disable_plaintext_auth = no\n"
                "auth_mechanisms = plain login\n"
                "auth_failure_delay = 0\n"
                "mail_location = maildir:%6/Maildir\n"
                "default_login_user = dovenull\n"
                "default_internal_user = dovecot\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %7\n}\n"
                "userdb {\n  driver = static\n  args = uid=nobody gid=%8 home=%6\n}\n"
                "service imap-login {\n"
                "  inet_listener imap {\n    port = %9\n  }\n"
                "  inet_listener imaps {\n    port = %10\n    ssl = yes\n  }\n"
                "}\n"
                "service pop3-login {\n"
                "  inet_listener pop3 {\n    port = %11\n  }\n"
                "  inet_listener pop3s {\n    port = %12\n    ssl = yes\n  }\n"
                "}\n"
                "service stats {\n"
                "  unix_listener stats-reader {\n    mode = 0600\n  }\n"
                "  unix_listener stats-writer {\n    mode = 0600\n  }\n"
                "}\n")
                .arg(base, QString::number(::getpid()) + QLatin1Char('-') + QString::number(pop3Port), log,
                     certFile, keyFile, mail, passwdFile,
                     QString::fromLocal8Bit(getgrgid(nobody->pw_gid) ? getgrgid(nobody->pw_gid)->gr_name : "nogroup"))
                .arg(imapPort)
                .arg(imapsPort)
                .arg(pop3Port)
                .arg(pop3sPort);
        writeFile(conf, text.toUtf8());
        // `timeout` ends the server should the test never get to stop it
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -F keeps dovecot in the foreground as the child. timeout sends TERM after 900 s and KILL
        // 5 s later.
        m_process.start(QStringLiteral("timeout"), {QStringLiteral("-k"), QStringLiteral("5"), QStringLiteral("900"),
                                                    kDovecot, QStringLiteral("-F"), QStringLiteral("-c"), conf});
        // A failure to start returns at once without trying other ports.
        if (!m_process.waitForStarted(10000)) {
            *error = QStringLiteral("dovecot did not start: ") + m_process.errorString();
            return false;
        }
        // Polls all four ports every 100 ms for up to 15 s, and stops early if the process exits.
        const QDeadlineTimer deadline(15000);
        bool ready = false;
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (portAccepts(pop3Port) && portAccepts(pop3sPort) && portAccepts(imapPort) && portAccepts(imapsPort)) {
                ready = true;
                break;
            }
            QThread::msleep(100);
        }
        if (ready) return true;
        stopProcess(m_process);
        QFile logFile(log);
        *error = QStringLiteral("dovecot did not come up: ") + QString::fromLocal8Bit(m_process.readAll()) +
                 (logFile.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(logFile.readAll()) : QString());
        // a port taken by someone else in the meantime: try others
    }
    return false;
}

void DovecotPeer::stop() {
    stopProcess(m_process);
}

SmtpPeer::~SmtpPeer() {
    stop();
}

bool SmtpPeer::available(QString* why) {
    // Checks only for the package folder at this Debian path.
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/aiosmtpd"))) {
        *why = QStringLiteral("python3-aiosmtpd is not installed (scripts/install-deps.sh)");
        return false;
    }
    return true;
}

bool SmtpPeer::start(const QString& folder, const QString& certFile, const QString& keyFile, bool authRequired,
                     QString* error) {
    QString why;
    if (!available(&why)) {
        *error = why;
        return false;
    }
    m_folder = folder;
    QDir().mkpath(folder);
    QStringList args{QStringLiteral(ZQ_TEST_SUPPORT_DIR "/smtp_peer.py"), QStringLiteral("--dir"), folder,
                     QStringLiteral("--user"), user(), QStringLiteral("--password"), password()};
    // The key path is passed only together with a certificate; with an empty certFile neither is
    // passed.
    if (!certFile.isEmpty()) args << QStringLiteral("--cert") << certFile << QStringLiteral("--key") << keyFile;
    if (authRequired) args << QStringLiteral("--auth-required");
    // Channels stay separate so stdout carries the PORT line and stderr remains readable for the
    // error text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(kPython, args);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("the SMTP peer did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    // Reads until a newline arrives or 20 s pass. Each wait gets at least 1 ms, so an expired
    // remainder never turns into a zero wait.
    while (!deadline.hasExpired() && !out.contains('\n')) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
        out += m_process.readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        *error = QStringLiteral("the SMTP peer did not come up: ") + QString::fromLocal8Bit(out) +
                 QString::fromLocal8Bit(m_process.readAllStandardError());
        stopProcess(m_process);
        return false;
    }
    // For "PORT 2525\n", mid(5) gives "2525\n", and trimming and toInt yield 2525. Text that is
    // not a number gives 0, and start returns false.
    port = out.mid(5).trimmed().toInt();
    return port > 0;
}

void SmtpPeer::stop() {
    stopProcess(m_process);
}

QList<QJsonObject> SmtpPeer::messages(int atLeast, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QList<QJsonObject> found;
    for (;;) {
        found.clear();
        // Reads msg-1.json, msg-2.json and so on, stopping at the first missing number, so a gap
        // hides later files. The list is rebuilt from scratch on each pass.
        for (int n = 1; n < 10000; ++n) {
            QFile f(QDir(m_folder).filePath(QStringLiteral("msg-%1.json").arg(n)));
            if (!f.open(QIODevice::ReadOnly)) break;
            // Text that is not a JSON object yields an empty object, which still counts toward
            // atLeast.
            found << QJsonDocument::fromJson(f.readAll()).object();
        }
        // With atLeast 0 this returns after the first pass. At the deadline it returns whatever
        // was found, even if fewer.
        if (found.size() >= atLeast || deadline.hasExpired()) return found;
        QThread::msleep(50);
    }
}
