#pragma once

#include "mail/MailPortRule.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

// How transfers run: time limits and whom to trust.
struct MailTransferOptions {
    QString caFile;               // certificates to trust instead of the system's store (empty: the system's)
    int connectTimeoutMs = 20000; // the connection, TLS handshake included
    int totalTimeoutMs = 60000;   // the whole transfer
    // Where a port really leads: a connection to a port found here goes to
    // the mapped port instead (test servers stand in for privileged ports).
    QHash<int, int> portMap;
};

// One exchange with a mail server: count the messages (POP3, IMAP) or send
// one (SMTP).
struct MailRequest {
    MailProtocol protocol = MailProtocol::Pop3;
    QString host;
    MailEndpoint endpoint;
    QString user;
    QString password;
    bool authenticate = true; // SMTP: log in first
    QString from;             // SMTP envelope sender
    QStringList recipients;   // SMTP envelope recipients
    QByteArray message;       // SMTP: the message as sent
};

struct MailOutcome {
    bool ok = false;
    qint64 count = -1; // messages in the mailbox (POP3, IMAP)
    QString error;     // the library's text, with the server's answer when it refused
};

// The mail protocols through libcurl: POP3 ("STAT"), IMAP (login and
// "SELECT INBOX", the EXISTS count) and SMTP, each with implicit TLS or
// STARTTLS as the endpoint says, certificate chain and host name verified.
// Blocking; safe to call from any thread. `abort`, when given and set,
// ends a running transfer within about a second.
namespace MailClient {
MailOutcome perform(const MailRequest& request, const MailTransferOptions& options,
                    const std::atomic_bool* abort = nullptr);
} // namespace MailClient
