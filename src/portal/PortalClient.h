#pragma once

#include "config/DeploymentSettings.h"
#include "portal/MultipartRelated.h"
#include "portal/PortalAnswer.h"
#include "portal/PortalCredentials.h"
#include "portal/PortalError.h"
#include "portal/PortalSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

#include "portal/PortalHttp.h"

// The trader portal's four SOAP operations over HTTP. Each call sends one
// request (and, when that fails, the same request once more at once, unless
// the portal said it takes no requests now or no answer came in the whole
// time allowed) and
// waits for the answer in a local event loop, so the window keeps working.
// Each send is one request on the wire: the HTTP layer never resends by
// itself. Calls are synchronous and never overlap; a failure throws
// PortalError carrying the HTTP client's error text (PortalAbandoned when
// abandon() ended the wait). Everything runs on the main thread.
class PortalClient : public QObject {
    Q_OBJECT
public:
    // How long the sends of messages took, whatever their outcome (for
    // monitoring): a count per upper bound, cumulative as Prometheus wants it.
    struct SendDurations {
        static constexpr std::array<double, 11> Bounds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
        std::array<quint64, Bounds.size()> atMost{}; // sends that took at most Bounds[i] seconds
        quint64 count = 0;
        double sumSeconds = 0;
        void add(double seconds);
    };
    const SendDurations& sendDurations() const { return m_sendDurations; }

    using SettingsProvider = std::function<PortalSettings()>;
    using LogSink = std::function<void(const QString&)>;

    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr quint16 kDefaultProxyPort = 8080;
    static constexpr int kMaxRedirects = 5;
    // Longest wait for portalAnswers().
    static constexpr int kProbeTimeoutMs = 10000;

    PortalClient(SettingsProvider settings, LogSink log,
                 const DeploymentSettings& deployment = DeploymentSettings::current(),
                 QObject* parent = nullptr);
    ~PortalClient() override;

    // Longest wait for one send, redirects included.
    void setRequestTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int requestTimeout() const { return m_timeoutMs; }

    PortalAnswer AccDocRequest(const PortalCredentials& credentials, const QString& requestKey);
    PortalAnswer MessagesRequest(const PortalCredentials& credentials, const QString& requestKey,
                                 bool movements);
    QString SubmitMessage(const PortalCredentials& credentials, qint32 messageId,
                          const QByteArray& messageData);
    QString ValidateMessage(const PortalCredentials& credentials, qint32 messageId,
                            const QByteArray& messageData);
    // SubmitMessage or ValidateMessage (`validate`) for the queue: the answer
    // as the queue stores it (ExchangeService::storedAnswerText) and the
    // beginning of its text for the log, converted a piece at a time, so an
    // answer as long as the limit allows is never held as one string.
    struct StoredAnswer {
        QByteArray stored;
        QString head;
        qsizetype fullLength = 0; // of the whole text
    };
    // The request body is made beforehand (requestBody), possibly on
    // another thread: it needs nothing of this client then.
    StoredAnswer sendMessageForQueue(bool validate, const MultipartRelated::Message& message);
    struct BodyRecipe {
        QString envelope;
        QString rootContentId;
    };
    BodyRecipe bodyRecipe(const PortalCredentials& credentials) {
        return BodyRecipe{envelopeFor(credentials), m_rootContentId};
    }
    static MultipartRelated::Message requestBody(const BodyRecipe& recipe, qint32 messageId,
                                                 const QByteArray& messageData);
    // The headers of every SOAP request beside the client's name, which
    // the portal's protocol asks for.
    static QList<QByteArray> soapHeaders(const QByteArray& contentType);
    static QByteArray userAgent();

    // Whether the portal answers at all, asked after a send that got no
    // answer: one GET of the service address (through the proxy, when one
    // is set), never repeated, waiting at most kProbeTimeoutMs (or the
    // request time-out, when shorter). Any HTTP answer counts but a
    // gateway's 502, 503 or 504 (a proxy or balancer that cannot reach the
    // portal). Throws PortalAbandoned when abandon() ended it.
    bool portalAnswers();

    // The settings the next request goes out with.
    PortalSettings currentSettings() const { return m_settings ? m_settings() : PortalSettings{}; }

    // Ends the running call at once (the program is ending): it throws
    // PortalAbandoned, without a repeat. No-op when no call runs.
    void abandon();

    // A Retry-After value (seconds or an HTTP date) as milliseconds from
    // `nowUtc`, at most a day; -1 when it cannot be read.
    static qint64 retryAfterMs(const QByteArray& value, const QDateTime& nowUtc);

    // The proxy the settings ask for: none when the server is blank, else an
    // HTTP proxy with the trimmed values (port 8080 when not a valid port).
    static QNetworkProxy proxyFor(const PortalSettings& settings);

private:
    struct HttpAnswer {
        int status = 0;
        QByteArray location;
        QByteArray contentType;
        QByteArray body;
    };
    struct Request {
        QString operation;
        QByteArray contentType;
        QByteArray body;
    };

    PortalAnswer attachmentRequest(const PortalCredentials& credentials, const Request& request);
    QString fileRequest(const PortalCredentials& credentials, const QString& operation, qint32 messageId,
                        const QByteArray& messageData);
    HttpAnswer send(const Request& request);
    HttpAnswer sendOnce(const QUrl& url, const Request& request, const QNetworkProxy& proxy);
    HttpAnswer post(const QUrl& url, const Request& request, const QNetworkProxy& proxy, int timeoutMs);
    PortalHttp::Request httpRequest(const QUrl& url, const QNetworkProxy& proxy, int timeoutMs) const;
    void logLine(const QString& line, const QString& secret, qsizetype fullLength = -1);

    SettingsProvider m_settings;
    LogSink m_log;
    QString m_namespace;
    QString m_rootContentId;
    qint64 m_maxAnswerBytes;
    PortalHttp* m_http;
    int m_timeoutMs = kDefaultTimeoutMs;
    SendDurations m_sendDurations;
    bool m_busy = false;
    bool m_abandoned = false;
    // The envelope with credentials only, made for the login it carries.
    const QString& envelopeFor(const PortalCredentials& credentials);
    // The envelope of the last file or queue request and the login it carries.
    QString m_envelope;
    PortalCredentials m_envelopeLogin;
    bool m_envelopeMade = false;
    // The settings last checked (address and proxy) and what was wrong with them.
    PortalSettings m_checkedSettings;
    QString m_settingsProblem;
    bool m_settingsChecked = false;
};
