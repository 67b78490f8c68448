#pragma once

#include "support/LoopbackPort.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// Real mail servers for the tests, each started by the test itself on
// 127.0.0.1 and free ports, with its files in the test's own folder, and
// stopped when the object goes away.

// A certification authority and server certificates made with openssl:
// one for 127.0.0.1 / localhost and one for another host name.
struct TestCertificates {
    QString caFile;
    QString certFile, keyFile;           // CN and SAN 127.0.0.1, SAN localhost
    QString otherCertFile, otherKeyFile; // CN and SAN mail.other.test
    bool create(const QString& folder, QString* error);
};

// dovecot with POP3 and IMAP, each plain and with implicit TLS, one user
// and a mailbox of a given number of messages. Needs root (the mail user is
// "nobody"); never touches a system dovecot (own base and state folders,
// instance name and ports).
class DovecotPeer {
public:
    DovecotPeer() = default;
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    static bool available(QString* why);
    bool start(const QString& folder, const QString& certFile, const QString& keyFile, int messages, QString* error);
    void stop();

    static QString user() { return QStringLiteral("tester@zqtest.localhost"); }
    static QString password() { return QStringLiteral("Pop-Imap-Secret1"); }
    int pop3Port = 0, pop3sPort = 0, imapPort = 0, imapsPort = 0;

private:
    QProcess m_process;
};

// An SMTP server (python3-aiosmtpd) with STARTTLS and AUTH PLAIN/LOGIN;
// every received message is parsed by Python's email package.
class SmtpPeer {
public:
    SmtpPeer() = default;
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    static bool available(QString* why);
    // Without a certificate the server offers no STARTTLS.
    bool start(const QString& folder, const QString& certFile, const QString& keyFile, bool authRequired,
               QString* error);
    void stop();

    static QString user() { return QStringLiteral("sender@zqtest.localhost"); }
    static QString password() { return QStringLiteral("Smtp-Secret1"); }
    int port = 0;

    // The messages received so far, oldest first; waits (bounded) until
    // there are at least `atLeast`.
    QList<QJsonObject> messages(int atLeast = 0, int timeoutMs = 15000);

private:
    QProcess m_process;
    QString m_folder;
};

