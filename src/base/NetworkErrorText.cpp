/*
 * Turns a network failure into one Ukrainian sentence: a libcurl result code, a QNetworkReply
 * error or an HTTP status is matched in a switch, and a code without a case of its own gets a
 * general sentence that carries the number. The curl and Qt paths then append the library's own
 * text in parentheses through withOriginal. The HTTP path instead appends the status and the
 * server's cleaned reason phrase. The same failure seen by either library gets the same words, so
 * a timeout reads alike whichever client reported it.
 */
#include "base/NetworkErrorText.h"

#include <QNetworkReply>
#include <curl/curl.h>

namespace {

// Appends the library text only when it adds something: "  Connection refused " is trimmed and
// follows the sentence as " (Connection refused)", while an empty or blank original, or one equal
// to the sentence, leaves the sentence alone.
QString withOriginal(const QString& sentence, const QString& original) {
    const QString detail = original.trimmed();
    if (detail.isEmpty() || detail == sentence) return sentence;
    return sentence + QStringLiteral(" (") + detail + QLatin1Char(')');
}

} // namespace

namespace NetworkErrorText {

QString fromCurl(int code, const QString& original) {
    QString sentence;
    // The int is cast back to CURLcode so the cases can use libcurl's names; a value with no case
    // of its own falls to default.
    switch (static_cast<CURLcode>(code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        sentence = QStringLiteral("Протокол адреси не підтримується");
        break;
    case CURLE_URL_MALFORMAT:
        sentence = QStringLiteral("Некоректна адреса сервера");
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        sentence = QStringLiteral("Не вдалося знайти проксі-сервер за іменем");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        sentence = QStringLiteral("Не вдалося знайти сервер за іменем");
        break;
    case CURLE_COULDNT_CONNECT:
        sentence = QStringLiteral("Не вдалося з'єднатися з сервером");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        sentence = QStringLiteral("Сервер відповів не за протоколом");
        break;
    case CURLE_REMOTE_ACCESS_DENIED:
        sentence = QStringLiteral("Сервер відмовив у доступі");
        break;
    case CURLE_HTTP_RETURNED_ERROR:
        sentence = QStringLiteral("Сервер повернув помилку HTTP");
        break;
    // Read and write failures of the transfer share one sentence, as do the two incomplete-answer
    // codes and the certificate and cipher problems below.
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
        sentence = QStringLiteral("Помилка читання або запису даних під час передачі");
        break;
    case CURLE_UPLOAD_FAILED:
        sentence = QStringLiteral("Сервер не прийняв передані дані");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        sentence = QStringLiteral("Час очікування відповіді сервера вичерпано");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        sentence = QStringLiteral("Не вдалося встановити захищене з'єднання (SSL/TLS)");
        break;
    case CURLE_RANGE_ERROR:
    case CURLE_PARTIAL_FILE:
        sentence = QStringLiteral("Відповідь сервера отримано не повністю");
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        sentence = QStringLiteral("З'єднання перервано");
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        sentence = QStringLiteral("Забагато переадресувань");
        break;
    case CURLE_GOT_NOTHING:
        sentence = QStringLiteral("Сервер закрив з'єднання, нічого не відповівши");
        break;
    case CURLE_SEND_ERROR:
        sentence = QStringLiteral("Помилка надсилання даних на сервер");
        break;
    case CURLE_RECV_ERROR:
        sentence = QStringLiteral("Помилка отримання даних від сервера");
        break;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
        sentence = QStringLiteral("Помилка сертифіката або шифру захищеного з'єднання");
        break;
    // A failed peer verification and an unreadable CA file both read as the server's certificate
    // failing its check.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        sentence = QStringLiteral("Сертифікат сервера не пройшов перевірку");
        break;
    case CURLE_USE_SSL_FAILED:
        sentence = QStringLiteral("Сервер не підтримує захищене з'єднання (SSL/TLS)");
        break;
    case CURLE_SEND_FAIL_REWIND:
        sentence = QStringLiteral("Не вдалося повторно надіслати запит");
        break;
    case CURLE_LOGIN_DENIED:
        sentence = QStringLiteral("Сервер не прийняв ім'я користувача або пароль");
        break;
    case CURLE_FILESIZE_EXCEEDED:
        sentence = QStringLiteral("Відповідь сервера завелика");
        break;
    case CURLE_OUT_OF_MEMORY:
        sentence = QStringLiteral("Недостатньо пам'яті");
        break;
    // Any other code gets the general sentence with its number, e.g. code 999 gives "(код 999)" in
    // it, and libcurl's own text still follows.
    default:
        sentence = QStringLiteral("Помилка мережевого з'єднання (код %1)").arg(code);
        break;
    }
    return withOriginal(sentence, original);
}

QString fromNetworkReply(int error, const QString& original) {
    QString sentence;
    // As in fromCurl, the int is cast to the Qt enum, and the same failures (name lookup, timeout,
    // SSL handshake, redirects, protocol) get fromCurl's words.
    switch (static_cast<QNetworkReply::NetworkError>(error)) {
    case QNetworkReply::ConnectionRefusedError:
        sentence = QStringLiteral("Сервер відмовив у з'єднанні");
        break;
    case QNetworkReply::RemoteHostClosedError:
        sentence = QStringLiteral("Сервер закрив з'єднання, не дочекавшись кінця обміну");
        break;
    case QNetworkReply::HostNotFoundError:
        sentence = QStringLiteral("Не вдалося знайти сервер за іменем");
        break;
    case QNetworkReply::TimeoutError:
        sentence = QStringLiteral("Час очікування відповіді сервера вичерпано");
        break;
    case QNetworkReply::OperationCanceledError:
        sentence = QStringLiteral("Запит скасовано");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        sentence = QStringLiteral("Не вдалося встановити захищене з'єднання (SSL/TLS)");
        break;
    // A temporary network failure and a failed network session both read as the network being
    // briefly unavailable.
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        sentence = QStringLiteral("Мережа тимчасово недоступна");
        break;
    case QNetworkReply::TooManyRedirectsError:
        sentence = QStringLiteral("Забагато переадресувань");
        break;
    case QNetworkReply::InsecureRedirectError:
        sentence = QStringLiteral("Сервер переадресував запит на незахищену адресу");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
        sentence = QStringLiteral("Проксі-сервер відмовив у з'єднанні");
        break;
    case QNetworkReply::ProxyConnectionClosedError:
        sentence = QStringLiteral("Проксі-сервер закрив з'єднання");
        break;
    case QNetworkReply::ProxyNotFoundError:
        sentence = QStringLiteral("Не вдалося знайти проксі-сервер за іменем");
        break;
    case QNetworkReply::ProxyTimeoutError:
        sentence = QStringLiteral("Час очікування відповіді проксі-сервера вичерпано");
        break;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        sentence = QStringLiteral("Проксі-сервер не прийняв ім'я користувача або пароль");
        break;
    // Denied content and a demanded authentication read as the same refusal that fromCurl uses for
    // remote access denied.
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError:
        sentence = QStringLiteral("Сервер відмовив у доступі");
        break;
    case QNetworkReply::ContentNotFoundError:
        sentence = QStringLiteral("Сервер не знайшов запитану сторінку");
        break;
    case QNetworkReply::ProtocolUnknownError:
        sentence = QStringLiteral("Протокол адреси не підтримується");
        break;
    // Internal, unavailable and unknown server errors are grouped as a failure on the server's
    // side, with no status number; the Qt text in parentheses carries the detail.
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        sentence = QStringLiteral("Помилка на боці сервера");
        break;
    default:
        // The number shown is the Qt enum's integer value.
        sentence = QStringLiteral("Помилка мережевого з'єднання (код %1)").arg(error);
        break;
    }
    return withOriginal(sentence, original);
}

// Known statuses are listed first; any other value falls through to the range checks after the
// switch.
QString httpStatusWords(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Сервер вважає запит некоректним");
    case 401:
        return QStringLiteral("Сервер вимагає автентифікації");
    case 402:
        return QStringLiteral("Сервер вимагає оплати");
    case 403:
        return QStringLiteral("Сервер заборонив доступ");
    case 404:
        return QStringLiteral("Сервер не знайшов запитану адресу");
    case 405:
        return QStringLiteral("Сервер не приймає запити такого виду за цією адресою");
    case 406:
        return QStringLiteral("Сервер не може відповісти в прийнятному форматі");
    case 407:
        return QStringLiteral("Проксі-сервер вимагає автентифікації");
    case 408:
        return QStringLiteral("Сервер не дочекався запиту");
    case 409:
        return QStringLiteral("Запит суперечить стану даних на сервері");
    case 410:
        return QStringLiteral("Запитана адреса більше не діє");
    case 411:
        return QStringLiteral("Сервер вимагає вказати довжину запиту");
    case 413:
        return QStringLiteral("Запит завеликий для сервера");
    case 414:
        return QStringLiteral("Адреса запиту задовга для сервера");
    case 415:
        return QStringLiteral("Сервер не приймає дані такого типу");
    case 429:
        return QStringLiteral("Забагато запитів до сервера, його обмеження вичерпано");
    case 500:
        return QStringLiteral("Внутрішня помилка сервера");
    case 501:
        return QStringLiteral("Сервер не підтримує такий запит");
    case 502:
        return QStringLiteral("Шлюз отримав неправильну відповідь від сервера");
    case 503:
        return QStringLiteral("Сервер тимчасово недоступний");
    case 504:
        return QStringLiteral("Шлюз не дочекався відповіді сервера");
    case 505:
        return QStringLiteral("Сервер не підтримує цю версію HTTP");
    default:
        break;
    }
    // Unlisted statuses are classed by range: 418 gives the client-side sentence with "(код 418)",
    // 599 the server-side one, and anything outside 400–599, such as 302, reads as an unexpected
    // answer.
    if (status >= 500 && status < 600) return QStringLiteral("Помилка на боці сервера (код %1)").arg(status);
    if (status >= 400 && status < 500) return QStringLiteral("Сервер не прийняв запит (код %1)").arg(status);
    return QStringLiteral("Несподівана відповідь сервера (код %1)").arg(status);
}

// Builds "words (HTTP status reason)": the words come from httpStatusWords, and only the reason
// phrase is taken from the server.
QString fromHttpStatus(int status, const QString& reason) {
    // The reason phrase comes from the server: one line of its printable text.
    QString phrase;
    // Dropping every non-printable character keeps a line break or control character in the phrase
    // from splitting or spoiling the message.
    for (const QChar c : reason)
        if (c.isPrint()) phrase += c;
    // Runs of blanks collapse to one and the phrase is capped at 100 characters, so a long server
    // text cannot swell the message.
    phrase = phrase.simplified().left(100);
    QString code = QStringLiteral("HTTP %1").arg(status);
    // With an empty phrase the status stands alone: 404 with no reason gives "Сервер не знайшов
    // запитану адресу (HTTP 404)".
    if (!phrase.isEmpty()) code += QLatin1Char(' ') + phrase;
    return httpStatusWords(status) + QStringLiteral(" (") + code + QLatin1Char(')');
}

} // namespace NetworkErrorText
