#include "portal/PortalClient.h"

#include "portal/MultipartRelated.h"
#include "portal/PortalAnswerReader.h"
#include "portal/SoapEnvelope.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {
const QByteArray kUserAgent = "Apache-HttpClient/4.5.5 (Java/12.0.1)";

// The portal session lives in the request body; cookies are neither kept nor sent.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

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

// Keeps a password that the service address may carry out of error texts.
QString withoutUrlPassword(QString text, const QUrl& url) {
    if (url.password().isEmpty()) return text;
    text.replace(url.toString(), url.toString(QUrl::RemovePassword));
    text.replace(url.toString(QUrl::FullyEncoded), url.toString(QUrl::RemovePassword | QUrl::FullyEncoded));
    text.replace(url.password(), QStringLiteral("***"));
    return text;
}
} // namespace

PortalClient::PortalClient(SettingsProvider settings, LogSink log, const DeploymentSettings& deployment,
                           QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_log(std::move(log)),
      m_namespace(deployment.portalNamespace()), m_rootContentId(deployment.portalRootContentId()),
      m_network(new QNetworkAccessManager(this)) {
    m_network->setCookieJar(new NoCookieJar(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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
        answer.contentType, answer.body, [this, secret](const QString& line) { logLine(line, secret); });
}

QString PortalClient::fileRequest(const PortalCredentials& credentials, const QString& operation,
                                  qint32 messageId, const QByteArray& messageData) {
    BusyGuard busy(m_busy);
    const MultipartRelated::Message message = MultipartRelated::build(
        SoapEnvelope::credentialsOnly(m_namespace, credentials), m_rootContentId, messageId, messageData);
    const HttpAnswer answer = send({operation, message.contentType, message.body});
    return PortalAnswerReader::readText(answer.contentType, answer.body);
}

void PortalClient::logLine(const QString& line, const QString& secret) {
    if (m_log) {
        QString text = line;
        // An answer that echoes the request must not put the password into the log.
        if (secret.size() >= 4) {
            text.replace(secret, QStringLiteral("***"));
            text.replace(SoapEnvelope::escapeText(secret), QStringLiteral("***"));
        }
        m_log(text);
    }
    QCoreApplication::processEvents();
}

PortalClient::HttpAnswer PortalClient::send(const Request& request) {
    const PortalSettings settings = m_settings ? m_settings() : PortalSettings{};
    // The suffix is appended as plain text: a trailing "/" of the address stays.
    const QUrl url(settings.serviceAddress.trimmed() + QLatin1Char('/') + request.operation);
    const QNetworkProxy proxy = proxyFor(settings);
    m_network->setProxy(proxy);
    try {
        return sendOnce(url, request);
    } catch (const PortalError&) {
        QPointer<PortalClient> self(this);
        QCoreApplication::processEvents();
        if (!self) throw;
    }
    try {
        return sendOnce(url, request);
    } catch (const PortalError& e) {
        if (proxy.type() == QNetworkProxy::NoProxy) throw;
        // Say which way the request went: an authentication failure may be the proxy's.
        throw PortalError(e.message() +
                          QStringLiteral(" (через проксі %1:%2)").arg(proxy.hostName()).arg(proxy.port()));
    }
}

// Redirects are followed here rather than by Qt: the SOAP request has to
// reach the new address as the same POST with the same body whatever the
// redirect status, and never from https down to http.
PortalClient::HttpAnswer PortalClient::sendOnce(const QUrl& url, const Request& request) {
    QDeadlineTimer deadline(m_timeoutMs);
    QUrl target = url;
    for (int hop = 0;; ++hop) {
        HttpAnswer answer =
            post(target, request, static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                              answer.status == 307 || answer.status == 308;
        if (!redirect || answer.location.isEmpty()) return answer;
        const QUrl next = target.resolved(QUrl::fromEncoded(answer.location));
        if (hop >= kMaxRedirects)
            throw PortalError(
                QStringLiteral("Забагато переадресувань з %1").arg(url.toString(QUrl::RemoveUserInfo)));
        if (target.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https"))
            throw PortalError(
                QStringLiteral("Небезпечне переадресування з %1 на %2")
                    .arg(target.toString(QUrl::RemoveUserInfo), next.toString(QUrl::RemoveUserInfo)));
        if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
            throw PortalError(
                QStringLiteral("Непідтримуване переадресування на %1").arg(next.toString(QUrl::RemoveUserInfo)));
        target = next;
    }
}

PortalClient::HttpAnswer PortalClient::post(const QUrl& url, const Request& request, int timeoutMs) {
    QNetworkRequest http(url);
    http.setRawHeader("Content-Type", request.contentType);
    http.setRawHeader("User-Agent", kUserAgent);
    http.setRawHeader("SOAPAction", "\"\"");
    http.setRawHeader("MIME-Version", "1.0");
    http.setRawHeader("Cache-Control", "no-cache");
    http.setRawHeader("Connection", "Keep-Alive");
    // Accept-Encoding is left to Qt: it then offers gzip and unpacks the answer itself.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QPointer<PortalClient> self(this);
    QPointer<QNetworkReply> reply = m_network->post(http, request.body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, [&timedOut, &reply] {
        timedOut = true;
        if (reply) reply->abort();
    });
    timer.start(timeoutMs);
    if (!reply->isFinished()) loop.exec();
    timer.stop();

    if (!self || !reply) throw PortalError(QStringLiteral("Запит до порталу скасовано"));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut)
        throw PortalError(QStringLiteral("Немає відповіді від %1 протягом %2 с")
                              .arg(url.toString(QUrl::RemoveUserInfo))
                              .arg(m_timeoutMs / 1000.0));
    if (reply->error() != QNetworkReply::NoError)
        throw PortalError(withoutUrlPassword(reply->errorString(), url));
    if (answer.status >= 400)
        throw PortalError(QStringLiteral("Помилка передачі %1 - сервер відповів: %2 %3")
                              .arg(url.toString(QUrl::RemoveUserInfo))
                              .arg(answer.status)
                              .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    answer.location = reply->rawHeader("Location");
    answer.contentType = reply->rawHeader("Content-Type");
    answer.body = reply->readAll();
    return answer;
}
