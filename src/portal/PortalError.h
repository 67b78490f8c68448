#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A portal request that failed; the text is the HTTP client's error text.
// `noAnswer` tells a failure without any HTTP answer (refused, reset,
// time-out, name or proxy not found: the portal is out of reach) from one
// where an answer came and was an error; `httpStatus` is the status of
// that answer (0 when none came or the failure was not an HTTP status).
class PortalError : public std::exception {
public:
    explicit PortalError(const QString& message, bool noAnswer = false, int httpStatus = 0)
        : m_message(message), m_utf8(message.toUtf8()), m_noAnswer(noAnswer), m_httpStatus(httpStatus) {}
    QString message() const { return m_message; }
    bool noAnswer() const { return m_noAnswer; }
    int httpStatus() const { return m_httpStatus; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_noAnswer;
    int m_httpStatus;
};

// The request was given up from outside (the program is ending) before an
// answer came: nothing is known about the message's fate and nothing may be
// written for it.
class PortalAbandoned : public PortalError {
public:
    PortalAbandoned() : PortalError(QStringLiteral("Запит до порталу перервано"), true) {}
};
