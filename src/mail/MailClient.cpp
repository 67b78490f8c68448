/*
 * Runs one POP3, IMAP or SMTP exchange through libcurl's easy interface. perform first checks the
 * host, port, logins and envelope addresses, then builds the URL and points every callback at one
 * Transfer, which gathers the body and server lines and feeds the upload. After the transfer it
 * turns curl's code, or the server's lines, into a MailOutcome. On failure, the last refusal the
 * server sent is added to curl's text; on success, POP3 and IMAP must yield a message count. The
 * abort flag reaches curl only through the progress callback.
 */
#include "mail/MailClient.h"

#include "base/NetworkErrorText.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// curl_global_init is not thread-safe, so call_once runs it a single time per process before any
// handle is made.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by all four callbacks through curl's user pointers, so it must outlive the transfer.
struct Transfer {
    QByteArray body;
    QList<QByteArray> serverLines; // every response line of the server
    QByteArray upload;
    qsizetype uploaded = 0;
    const std::atomic_bool* abort = nullptr;
};

// Returning the full size tells curl everything was taken; a shorter count would make curl fail
// the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->body.append(data, qsizetype(size * count));
    return size * count;
}

// For the mail protocols, curl passes the server's response lines here. Blank lines are dropped,
// and only the first 1000 are kept so a chatty server cannot grow the list without bound.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (!line.isEmpty() && t->serverLines.size() < 1000) t->serverLines.append(line);
    return size * count;
}

// Copies the next piece of the message into curl's buffer; returning 0 ends the upload. Example:
// with a 100-byte message and a 64-byte buffer, the calls return 64, 36, then 0.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const qsizetype n = qMin<qsizetype>(qsizetype(size * count), t->upload.size() - t->uploaded);
    if (n > 0) memcpy(buffer, t->upload.constData() + t->uploaded, size_t(n));
    t->uploaded += n;
    return size_t(n);
}

// A non-zero return makes curl stop the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->abort && t->abort->load() ? 1 : 0;
}

// A refusal among the server's answers: POP3 "-ERR", IMAP "NO"/"BAD" (the
// tag left off), SMTP 4xx/5xx.
QString refusal(const QList<QByteArray>& lines) {
    static const QRegularExpression imap(QStringLiteral("^\\S+ ((NO|BAD)\\b.*)$"));
    static const QRegularExpression smtp(QStringLiteral("^[45]\\d\\d[ -].*$"));
    // Lines are searched newest first, so the last refusal wins. Example: "A1 NO
    // [AUTHENTICATIONFAILED] Invalid" yields "NO [AUTHENTICATIONFAILED] Invalid", without the tag.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it);
        if (line.startsWith(QLatin1String("-ERR"))) return line;
        const QRegularExpressionMatch m = imap.match(line);
        if (m.hasMatch()) return m.captured(1);
        if (smtp.match(line).hasMatch()) return line;
    }
    return {};
}

// Rejects C0 controls (CR, LF, tab and the rest) and DEL, any of which could end a protocol
// command line early.
bool hasLineBreakOrControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// A host name (international names allowed), an IPv4 address or an IPv6
// address, with nothing else in it.
bool isHostName(const QString& host) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[?[0-9A-Fa-f:.]+\\]?$"));
    // toAce gives the ASCII form of an international name, and an empty result for an invalid one.
    // A colon fails the name pattern, so IPv6 addresses pass only through the second check.
    const QString ace = QString::fromLatin1(QUrl::toAce(host));
    return (!ace.isEmpty() && name.match(ace).hasMatch()) || (host.contains(QLatin1Char(':')) && ipv6.match(host).hasMatch());
}

// StartTls keeps the plain scheme; the upgrade is requested through CURLOPT_USE_SSL instead.
QString scheme(const MailRequest& r) {
    const bool implicitTls = r.endpoint.tls == MailTls::Implicit;
    switch (r.protocol) {
    case MailProtocol::Pop3: return implicitTls ? QStringLiteral("pop3s") : QStringLiteral("pop3");
    case MailProtocol::Imap: return implicitTls ? QStringLiteral("imaps") : QStringLiteral("imap");
    case MailProtocol::Smtp: return implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp");
    }
    return {};
}

// With these deleters, unique_ptr frees the handle and the recipient list on every return path.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

MailOutcome failure(const QString& text) {
    MailOutcome o;
    o.error = text;
    return o;
}

} // namespace

namespace MailClient {

MailOutcome perform(const MailRequest& r, const MailTransferOptions& options, const std::atomic_bool* abort) {
    initialiseLibrary();
    // Values typed by the user never reach the protocol as commands: the host
    // must be a host name, logins and addresses a single line.
    const QString host = r.host.trimmed();
    QUrl url;
    url.setScheme(scheme(r));
    url.setHost(host, QUrl::StrictMode);
    // A listed port is replaced, an unlisted one kept: with portMap {993: 10993}, 993 becomes
    // 10993. The range check applies to the mapped value.
    const int port = options.portMap.value(r.endpoint.port, r.endpoint.port);
    if (port <= 0 || port > 65535) return failure(QStringLiteral("Номер порту %1 поза допустимими межами").arg(port));
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    if (host.isEmpty()) return failure(QStringLiteral("Не задано ім'я сервера"));
    // isValid also catches a host that setHost refused in StrictMode.
    if (!url.isValid() || !isHostName(host)) return failure(QStringLiteral("Некоректне ім'я сервера: %1").arg(host));
    if (hasLineBreakOrControl(r.user) || hasLineBreakOrControl(r.password))
        return failure(QStringLiteral("Ім'я користувача або пароль містять керуючий символ"));
    QStringList recipients;
    for (const QString& rcpt : r.recipients) recipients << rcpt.trimmed();
    if (r.protocol == MailProtocol::Smtp) {
        // The sender and recipients are wrapped in angle brackets below, so a bracket or control
        // character inside one would change the SMTP command.
        for (const QString& address : recipients + QStringList{r.from.trimmed()}) {
            if (hasLineBreakOrControl(address) || address.contains(QLatin1Char('<')) ||
                address.contains(QLatin1Char('>')))
                return failure(QStringLiteral("Некоректна адреса електронної пошти: %1").arg(address));
        }
    }

    Transfer t;
    t.abort = abort;
    t.upload = r.message;
    // the handle goes first, while `t` (its callbacks' data) still lives
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failure(QStringLiteral("Не вдалося розпочати з'єднання"));
    CURL* h = easy.get();
    // curl writes its detailed failure text here; the buffer must live until curl_easy_perform
    // returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlText = url.toEncoded();
    const QByteArray user = r.user.toUtf8();
    const QByteArray password = r.password.toUtf8();
    const QByteArray caFile = options.caFile.toLocal8Bit();
    const QByteArray from = "<" + r.from.trimmed().toUtf8() + ">";
    // curl uses the recipient list during the transfer, so it is held here until perform returns.
    std::unique_ptr<curl_slist, ListDeleter> rcpt;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, urlText.constData());
    // Allows only the protocol named by the URL's scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme(r).toLatin1().constData());
    // Stops curl from using signals for timeouts, which matters because perform runs on worker
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
    // Progress callbacks are off by default; turning them on is what lets onProgress see the abort
    // flag.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // A value of 2 requires the certificate to match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    // CURLUSESSL_ALL fails the transfer rather than going on unencrypted when STARTTLS cannot be
    // set up.
    if (r.endpoint.tls == MailTls::StartTls) curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));

    switch (r.protocol) {
    case MailProtocol::Pop3:
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        // a one-line answer "+OK <messages> <octets>"
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "STAT");
        // The "+OK" line arrives through onHeader and is parsed after the transfer.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        break;
    case MailProtocol::Imap:
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "SELECT INBOX");
        break;
    case MailProtocol::Smtp:
        // Without authenticate, no credentials are set, so no login is attempted.
        if (r.authenticate) {
            curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        }
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
        for (const QString& address : recipients)
            rcpt.reset(curl_slist_append(rcpt.release(), ("<" + address.toUtf8() + ">").constData()));
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        // The exact size tells curl where the upload ends; it matches what onRead supplies.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.upload.size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        break;
    }

    const CURLcode code = curl_easy_perform(h);
    MailOutcome outcome;
    if (code != CURLE_OK) {
        // For an abort only the code is passed on. Otherwise curl's detailed buffer text is
        // preferred over the generic curl_easy_strerror text.
        QString text = code == CURLE_ABORTED_BY_CALLBACK
                           ? NetworkErrorText::fromCurl(code, QString())
                           : NetworkErrorText::fromCurl(code, errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                                             : QString::fromUtf8(curl_easy_strerror(code)));
        const QString server = refusal(t.serverLines);
        // The refusal is added only when the text does not already contain it, e.g. "... (-ERR
        // invalid password)".
        if (!server.isEmpty() && !text.contains(server)) text += QStringLiteral(" (") + server + QLatin1Char(')');
        outcome.error = text;
        return outcome;
    }
    if (r.protocol == MailProtocol::Pop3) {
        static const QRegularExpression stat(QStringLiteral("^\\+OK\\s+(\\d+)\\s+\\d+"));
        // Takes the last "+OK n m" line and stops once a count is set: "+OK 12 48213" gives 12.
        for (auto it = t.serverLines.crbegin(); it != t.serverLines.crend() && outcome.count < 0; ++it) {
            const QRegularExpressionMatch m = stat.match(QString::fromLatin1(*it));
            if (m.hasMatch()) outcome.count = m.captured(1).toLongLong();
        }
    } else if (r.protocol == MailProtocol::Imap) {
        // MultilineOption lets ^ and $ match each body line, so the first "* 7 EXISTS" line gives
        // 7.
        static const QRegularExpression exists(QStringLiteral("^\\* (\\d+) EXISTS\\s*$"),
                                               QRegularExpression::MultilineOption |
                                                   QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = exists.match(QString::fromLatin1(t.body));
        if (m.hasMatch()) outcome.count = m.captured(1).toLongLong();
    }
    // A transfer that succeeded still fails for POP3 or IMAP when no count was found; SMTP needs
    // none.
    if (r.protocol != MailProtocol::Smtp && outcome.count < 0)
        return failure(QStringLiteral("Сервер не повідомив кількість повідомлень"));
    outcome.ok = true;
    return outcome;
}

} // namespace MailClient
