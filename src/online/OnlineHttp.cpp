/*
 * Performs blocking GET requests: get() builds the request, starts it on its manager and runs a
 * local event loop until the reply finishes, the timer fires, cancel() emits cancelRequested, or
 * the reply or the client goes away. Body bytes are pulled on each readyRead and capped at
 * maxAnswerBytes. The flags set during the wait choose one error text in a fixed order. m_busy
 * marks the wait so that cancel() signals only while a request runs. decodeText works alone and
 * turns a body into text by the charset it declares.
 */
#include "online/OnlineHttp.h"

#include "base/NetworkErrorText.h"
#include "config/DeploymentSettings.h"
#include "base/LogMask.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

OnlineHttp::OnlineHttp(QNetworkCookieJar* cookies, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)),
      m_maxAnswerBytes(DeploymentSettings::current().maxAnswerBytes()) {
    if (cookies) {
        // setCookieJar makes the manager the jar's parent, so the previous parent is saved here
        // and restored right after.
        QObject* owner = cookies->parent();
        m_network->setCookieJar(cookies);
        // The store is shared: the client must not take it along when it goes.
        cookies->setParent(owner);
    }
    m_network->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

OnlineHttp::~OnlineHttp() = default;

OnlineHttp::Answer OnlineHttp::get(const QUrl& url, bool browserHeaders) {
    Answer answer;
    // Only valid http and https addresses are sent; anything else fails at once with status 0.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        answer.error = QStringLiteral("Невірна адреса: %1").arg(LogMask::address(url.toString()));
        return answer;
    }
    QNetworkRequest request(url);
    if (browserHeaders) {
        request.setRawHeader("User-Agent", OnlineHeaders::UserAgent);
        request.setRawHeader("Accept", OnlineHeaders::Accept);
        request.setRawHeader("Accept-Language", OnlineHeaders::AcceptLanguage);
        request.setRawHeader("Accept-Charset", OnlineHeaders::AcceptCharset);
        request.setRawHeader("Referer", url.toEncoded());
    }
    // Every answer is fetched from the network and nothing is saved to the cache; HTTP/2 is turned
    // off.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         m_sameOriginRedirects ? QNetworkRequest::SameOriginRedirectPolicy
                                               : QNetworkRequest::NoLessSafeRedirectPolicy);
    // A sixth redirect ends the request with an error.
    request.setMaximumRedirectsAllowed(5);

    QPointer<OnlineHttp> self(this);
    m_busy = true;
    QPointer<QNetworkReply> reply = m_network->get(request);
    // The body is taken as it arrives (unpacked), at most the limit of it:
    // the reply holds little, and a longer answer is aborted at once.
    reply->setReadBufferSize(qint64(1) << 20);
    bool tooLarge = false;
    // A negative limit counts as 0, so any non-empty body fails.
    const qint64 limit = qMax<qint64>(0, m_maxAnswerBytes);
    auto take = [&answer, &tooLarge, &reply, limit] {
        if (!reply || tooLarge) return;
        const QByteArray part = reply->readAll();
        // Example: limit 1 MB, 900 KB already taken, a 200 KB part exceeds the 124 KB left, so the
        // body is cleared and the reply aborted.
        if (part.size() > limit - answer.body.size()) {
            tooLarge = true;
            answer.body.clear();
            reply->abort();
            return;
        }
        answer.body += part;
    };
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool cancelled = false;
    // Cancelling and timing out both abort the reply, which then finishes and ends the loop; the
    // flags record which one caused it.
    connect(this, &OnlineHttp::cancelRequested, &loop, [&cancelled, &reply] {
        cancelled = true;
        if (reply) reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, &loop, take);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, [&timedOut, &reply] {
        timedOut = true;
        if (reply) reply->abort();
    });
    timer.start(m_timeoutMs);
    // A reply that has already finished emits no further finished signal, so the loop would never
    // end.
    if (!reply->isFinished()) loop.exec();
    timer.stop();
    // The client may have been destroyed while the loop ran events; then no member is touched and
    // the partial answer is returned.
    if (!self) return answer;
    m_busy = false;
    // A null reply means it was destroyed during the wait (its destroyed signal ended the loop).
    if (!reply) {
        answer.error = QStringLiteral("Запит скасовано");
        return answer;
    }
    // Deleted later because its attributes and remaining data are still read below.
    reply->deleteLater();
    if (!timedOut && !reply->isFinished()) {
        // The loop was ended from outside (the program is quitting).
        reply->abort();
        answer.error = QStringLiteral("Запит скасовано");
        return answer;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    // Takes bytes that arrived after the last readyRead.
    if (reply->isOpen()) take();
    // Too large comes first, because its abort also shows up as a reply error.
    if (tooLarge) {
        answer.tooLarge = true;
        answer.body.clear();
        // Example: a limit of 5242880 reads "5 МБ", while 1500000 reads "1500000 байт".
        const QString size = limit >= (1 << 20) && limit % (1 << 20) == 0
                                 ? QStringLiteral("%1 МБ").arg(limit >> 20)
                                 : QStringLiteral("%1 байт").arg(limit);
        answer.error = QStringLiteral("Відповідь %1 більша за %2, її передачу перервано")
                           .arg(LogMask::address(url.toString()), size);
    } else if (cancelled) {
        answer.cancelled = true;
        answer.error = QStringLiteral("Запит скасовано користувачем");
    } else if (timedOut) {
        // The time-out is shown in seconds, e.g. 30000 ms gives 30.
        answer.error = QStringLiteral("Немає відповіді від %1 протягом %2 с")
                           .arg(LogMask::address(url.toString()))
                           .arg(m_timeoutMs / 1000.0);
    } else if (answer.status >= 400) {
        // the server answered: its status in words says more than the reply's error
        answer.error = NetworkErrorText::fromHttpStatus(
            answer.status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (reply->error() != QNetworkReply::NoError) {
        answer.error = LogMask::addressInText(
            NetworkErrorText::fromNetworkReply(reply->error(), reply->errorString()), url.toString());
    } else {
        answer.ok = true;
    }
    return answer;
}

void OnlineHttp::cancel() {
    if (m_busy) emit cancelRequested();
}

QString OnlineHttp::decodeText(const QByteArray& body, const QByteArray& contentType) {
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9._:-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = charset.match(QString::fromLatin1(contentType));
    // With no charset in the header, the first 2048 bytes of the body are searched, e.g. for a
    // meta element.
    if (!m.hasMatch()) m = charset.match(QString::fromLatin1(body.left(2048)));
    if (m.hasMatch()) {
        QStringDecoder named(m.captured(1).toLatin1().constData());
        // An unknown charset name gives an invalid decoder and falls through to windows-1251.
        if (named.isValid()) return named.decode(body);
    }
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(body);
}
