#include "portal/PortalClient.h"

#include "base/LogMask.h"
#include "base/NetworkErrorText.h"
#include "log/LogEntry.h"
#include "portal/ExchangeService.h"
#include "portal/MimePartReader.h"
#include "portal/MultipartRelated.h"
#include "portal/PortalAnswerReader.h"
#include "portal/PortalHttp.h"
#include "portal/PortalSettingsCheck.h"
#include "portal/SoapEnvelope.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QUrl>

namespace {
const QByteArray kUserAgent = "Apache-HttpClient/4.5.5 (Java/12.0.1)";

// Clears the busy flag however the call ends.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : m_flag(flag) {
        if (m_flag) throw PortalError(QStringLiteral("Попередній запит до порталу ще не завершено"));
        m_flag = true;
    }
    ~BusyGuard() { m_flag = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& m_flag;
};

// Same scheme, host and port (the scheme's default port when none is given).
bool sameServer(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}
} // namespace

PortalClient::PortalClient(SettingsProvider settings, LogSink log, const DeploymentSettings& deployment,
                           QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_log(std::move(log)),
      m_namespace(deployment.portalNamespace()), m_rootContentId(deployment.portalRootContentId()),
      m_maxAnswerBytes(deployment.maxAnswerBytes()), m_http(new PortalHttp(this)) {
    // The portal session lives in the request body: the HTTP layer keeps no cookies.
}

PortalClient::~PortalClient() = default;

QNetworkProxy PortalClient::proxyFor(const PortalSettings& settings) {
    const QString host = settings.proxyServer.trimmed();
    if (host.isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    bool ok = false;
    const int port = settings.proxyPort.trimmed().toInt(&ok);
    const quint16 usedPort = ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : kDefaultProxyPort;
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, usedPort, settings.proxyUser.trimmed(),
                         settings.proxyPassword.trimmed());
}

PortalAnswer PortalClient::AccDocRequest(const PortalCredentials& credentials, const QString& requestKey) {
    return attachmentRequest(
        credentials, {QStringLiteral("AccDocRequest"), SoapEnvelope::singlePartContentType(m_rootContentId),
                      SoapEnvelope::accDocRequest(m_namespace, credentials, requestKey).toUtf8()});
}

PortalAnswer PortalClient::MessagesRequest(const PortalCredentials& credentials, const QString& requestKey,
                                           bool movements) {
    return attachmentRequest(
        credentials,
        {QStringLiteral("MessagesRequest"), SoapEnvelope::singlePartContentType(m_rootContentId),
         SoapEnvelope::messagesRequest(m_namespace, credentials, requestKey, movements).toUtf8()});
}

QString PortalClient::SubmitMessage(const PortalCredentials& credentials, qint32 messageId,
                                    const QByteArray& messageData) {
    return fileRequest(credentials, QStringLiteral("SubmitMessage"), messageId, messageData);
}

QString PortalClient::ValidateMessage(const PortalCredentials& credentials, qint32 messageId,
                                      const QByteArray& messageData) {
    return fileRequest(credentials, QStringLiteral("ValidateMessage"), messageId, messageData);
}

PortalAnswer PortalClient::attachmentRequest(const PortalCredentials& credentials, const Request& request) {
    BusyGuard busy(m_busy);
    const HttpAnswer answer = send(request);
    QCoreApplication::processEvents();
    const QString secret = credentials.Password;
    return PortalAnswerReader::readAttachments(
        answer.contentType, answer.body,
        [this, secret](const QString& line, qsizetype fullLength) { logLine(line, secret, fullLength); });
}

const QString& PortalClient::envelopeFor(const PortalCredentials& credentials) {
    // A pass sends message after message with the same login: its envelope
    // is made once.
    if (!m_envelopeMade || credentials.TIN != m_envelopeLogin.TIN ||
        credentials.UserID != m_envelopeLogin.UserID || credentials.Password != m_envelopeLogin.Password) {
        m_envelope = SoapEnvelope::credentialsOnly(m_namespace, credentials);
        m_envelopeLogin = credentials;
        m_envelopeMade = true;
    }
    return m_envelope;
}

QString PortalClient::fileRequest(const PortalCredentials& credentials, const QString& operation,
                                  qint32 messageId, const QByteArray& messageData) {
    BusyGuard busy(m_busy);
    const MultipartRelated::Message message =
        MultipartRelated::build(envelopeFor(credentials), m_rootContentId, messageId, messageData);
    const HttpAnswer answer = send({operation, message.contentType, message.body});
    return PortalAnswerReader::readText(answer.contentType, answer.body);
}

MultipartRelated::Message PortalClient::requestBody(const BodyRecipe& recipe, qint32 messageId,
                                                    const QByteArray& messageData) {
    return MultipartRelated::build(recipe.envelope, recipe.rootContentId, messageId, messageData);
}

PortalClient::StoredAnswer PortalClient::sendMessageForQueue(bool validate,
                                                             const MultipartRelated::Message& message) {
    BusyGuard busy(m_busy);
    const QString operation = validate ? QStringLiteral("ValidateMessage") : QStringLiteral("SubmitMessage");
    StoredAnswer stored;
    QByteArray charset;
    QByteArray body;
    {
        HttpAnswer answer = send({operation, message.contentType, message.body});
        charset = MimePartReader::parameter(answer.contentType, "charset");
        body = std::move(answer.body);
    }
    stored.head = MimePartReader::decodeCharsetHead(body, charset, PortalAnswerReader::kLogHeadChars,
                                                    stored.fullLength);
    stored.stored = ExchangeService::storedAnswerBytes(body, charset);
    return stored;
}

void PortalClient::logLine(const QString& line, const QString& secret, qsizetype fullLength) {
    if (m_log) {
        // An answer that echoes the request must not put the password into
        // the log; of a long answer the log gets the beginning.
        // Whatever the portal answered stays within this one line.
        const QString shown = LogText::outside(line);
        m_log(LogMask::forLog(shown, secret, fullLength < 0 ? shown.size() : fullLength));
    }
    QCoreApplication::processEvents();
}

void PortalClient::SendDurations::add(double seconds) {
    for (size_t i = 0; i < Bounds.size(); ++i)
        if (seconds <= Bounds[i]) ++atMost[i];
    ++count;
    sumSeconds += seconds;
}

PortalClient::HttpAnswer PortalClient::send(const Request& request) {
    const PortalSettings settings = currentSettings();
    // A setting that cannot be right sends nothing anywhere. The settings
    // are read afresh for every request, but checked again only when changed.
    if (!m_settingsChecked || settings.serviceAddress != m_checkedSettings.serviceAddress ||
        settings.proxyServer != m_checkedSettings.proxyServer) {
        m_settingsProblem = PortalSettingsCheck::problem(settings);
        m_checkedSettings = settings;
        m_settingsChecked = true;
    }
    if (!m_settingsProblem.isEmpty()) throw PortalError(m_settingsProblem);
    // The suffix is appended as plain text: a trailing "/" of the address stays.
    // Every send counts, answered or not, from the first byte to the outcome.
    QElapsedTimer timer;
    timer.start();
    QPointer<PortalClient> self(this);
    struct Measure {
        QPointer<PortalClient>& client;
        QElapsedTimer& timer;
        ~Measure() {
            if (client) client->m_sendDurations.add(double(timer.nsecsElapsed()) / 1e9);
        }
    } measure{self, timer};
    const QUrl url(settings.serviceAddress.trimmed() + QLatin1Char('/') + request.operation);
    const QNetworkProxy proxy = proxyFor(settings);
    m_abandoned = false;
    for (int round = 0;; ++round) {
        try {
            return sendOnce(url, request, proxy);
        } catch (const PortalAbandoned&) {
            throw;
        } catch (const PortalError& e) {
            // The portal said it takes no requests now, or the whole time
            // allowed passed without an answer: a repeat at once would only
            // meet the same, so the failure goes to the caller's back-off.
            const bool last = round > 0 || e.portalUnavailable() || e.timedOut();
            if (last) {
                if (proxy.type() == QNetworkProxy::NoProxy) throw;
                // Say which way the request went: an authentication failure may be the proxy's.
                throw e.withMessage(
                    e.message() +
                    QStringLiteral(" (через проксі %1:%2)").arg(proxy.hostName()).arg(proxy.port()));
            }
        }
        QPointer<PortalClient> self(this);
        QCoreApplication::processEvents();
        if (!self) throw PortalError(QStringLiteral("Запит до порталу скасовано"));
        if (m_abandoned) throw PortalAbandoned();
    }
}

qint64 PortalClient::retryAfterMs(const QByteArray& value, const QDateTime& nowUtc) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) return -1;
    // Seconds, or an HTTP date; anything longer than a day is a day.
    constexpr qint64 dayMs = qint64(24) * 3600 * 1000;
    bool digits = true;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (digits) return text.size() > 8 ? dayMs : qMin(text.toLongLong() * 1000, dayMs);
    // HTTP dates name their zone "GMT"; the parser takes an offset.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QLatin1String(" GMT")) || date.endsWith(QLatin1String(" UTC")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid()) return -1;
    return qBound<qint64>(0, nowUtc.msecsTo(at), dayMs);
}

QList<QByteArray> PortalClient::soapHeaders(const QByteArray& contentType) {
    return {"Content-Type: " + contentType, "SOAPAction: \"\"", "MIME-Version: 1.0",
            "Cache-Control: no-cache", "Connection: Keep-Alive"};
}

QByteArray PortalClient::userAgent() {
    return kUserAgent;
}

// What every request to the portal shares: the address, the client's name,
// the time allowed, the bound of the answer and the proxy.
PortalHttp::Request PortalClient::httpRequest(const QUrl& url, const QNetworkProxy& proxy,
                                              int timeoutMs) const {
    PortalHttp::Request http;
    http.url = url;
    http.userAgent = kUserAgent;
    http.timeoutMs = timeoutMs;
    http.maxBodyBytes = m_maxAnswerBytes;
    if (proxy.type() != QNetworkProxy::NoProxy)
        http.proxy = {proxy.hostName(), proxy.port(), proxy.user(), proxy.password()};
    return http;
}

bool PortalClient::portalAnswers() {
    BusyGuard busy(m_busy);
    const PortalSettings settings = m_settings ? m_settings() : PortalSettings{};
    const QUrl url(settings.serviceAddress.trimmed());
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    m_abandoned = false;
    PortalHttp::Request http = httpRequest(url, proxyFor(settings), qMin(m_timeoutMs, kProbeTimeoutMs));
    http.get = true;
    http.headers = {"Cache-Control: no-cache"};
    QPointer<PortalClient> self(this);
    PortalHttp::Response reply;
    PortalHttp::Failure failure;
    const bool ok = m_http->post(http, reply, failure);
    if (!self || failure.abandoned) throw PortalAbandoned();
    return ok && reply.status != 502 && reply.status != 503 && reply.status != 504;
}

void PortalClient::abandon() {
    if (!m_busy) return;
    m_abandoned = true;
    m_http->abandon();
}

// Redirects are followed here rather than by the HTTP layer: the SOAP request
// has to reach the new address as the same POST with the same body whatever
// the redirect status, and only on the same server (scheme, host and port),
// since the body holds the organisation's login.
PortalClient::HttpAnswer PortalClient::sendOnce(const QUrl& url, const Request& request,
                                                const QNetworkProxy& proxy) {
    QDeadlineTimer deadline(m_timeoutMs);
    QUrl target = url;
    for (int hop = 0;; ++hop) {
        HttpAnswer answer =
            post(target, request, proxy, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                              answer.status == 307 || answer.status == 308;
        if (!redirect || answer.location.isEmpty()) return answer;
        const QUrl next = target.resolved(QUrl::fromEncoded(answer.location));
        if (hop >= kMaxRedirects)
            throw PortalError(
                QStringLiteral("Забагато переадресувань з %1").arg(LogMask::address(url.toString())));
        if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
            throw PortalError(QStringLiteral("Непідтримуване переадресування на %1")
                                  .arg(LogMask::address(next.toString())));
        // Every request carries the organisation's login in its body: it goes
        // nowhere but to the server it was meant for.
        if (!sameServer(target, next))
            throw PortalError(
                QStringLiteral("Переадресування з %1 на %2 відхилено: запит з обліковими даними порталу "
                               "надсилається лише на той самий сервер (схема, адреса і порт)")
                    .arg(LogMask::address(target.toString()), LogMask::address(next.toString())));
        target = next;
    }
}

PortalClient::HttpAnswer PortalClient::post(const QUrl& url, const Request& request,
                                            const QNetworkProxy& proxy, int timeoutMs) {
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw PortalError(
            QStringLiteral("Невірна адреса сервісу порталу: %1").arg(LogMask::address(url.toString())));
    PortalHttp::Request http = httpRequest(url, proxy, timeoutMs);
    http.headers = soapHeaders(request.contentType);
    http.body = request.body;

    QPointer<PortalClient> self(this);
    PortalHttp::Response reply;
    PortalHttp::Failure failure;
    const bool ok = m_http->post(http, reply, failure);
    if (!self) throw PortalError(QStringLiteral("Запит до порталу скасовано"));
    if (!ok) {
        if (failure.abandoned) throw PortalAbandoned();
        if (failure.timedOut)
            throw PortalError(QStringLiteral("Немає відповіді від %1 протягом %2 с")
                                  .arg(LogMask::address(url.toString()))
                                  .arg(timeoutMs / 1000.0),
                              true)
                .setTimedOut();
        throw PortalError(LogMask::addressInText(failure.text, url.toString()), failure.noAnswer);
    }
    HttpAnswer answer;
    answer.status = reply.status;
    if (answer.status >= 400) {
        // What went wrong in words first, then where; the portal's own
        // text (often long) last.
        QString text =
            QStringLiteral("Помилка передачі: %1; адреса %2")
                .arg(NetworkErrorText::fromHttpStatus(answer.status, QString::fromLatin1(reply.reason)),
                     LogMask::address(url.toString()));
        // The portal says why in a SOAP fault (a refused login, a bad
        // message): that is what the user can act on.
        const QString fault = PortalAnswerReader::faultText(reply.contentType, reply.body);
        if (!fault.isEmpty()) text += QStringLiteral(". Відповідь порталу: ") + fault;
        throw PortalError(text).setStatus(
            answer.status, reply.retryAfter.isEmpty()
                               ? -1
                               : retryAfterMs(reply.retryAfter, QDateTime::currentDateTimeUtc()));
    }
    answer.location = reply.location;
    answer.contentType = reply.contentType;
    answer.body = std::move(reply.body);
    return answer;
}
