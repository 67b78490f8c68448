#pragma once

#include <QString>

// One Ukrainian sentence for each common failure of a network request, the
// HTTP and mail clients' own (English) text after it in parentheses, so that
// the exchange log, the mail connection test and the online services say the
// same thing the same way.
namespace NetworkErrorText {

// A libcurl result code (CURLcode) and the text libcurl gave for it (its
// error buffer, or curl_easy_strerror when that is empty). A code without a
// sentence of its own gets a general one.
QString fromCurl(int code, const QString& original);

// A QNetworkReply::NetworkError and the reply's errorString().
QString fromNetworkReply(int error, const QString& original);

// An HTTP status in words: "Внутрішня помилка сервера (HTTP 500 Internal
// Server Error)". `reason` is the server's own reason phrase (may be empty).
QString fromHttpStatus(int status, const QString& reason);
// The words alone ("Внутрішня помилка сервера").
QString httpStatusWords(int status);

} // namespace NetworkErrorText
