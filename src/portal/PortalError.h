#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A portal request that failed; the text is the HTTP client's error text.
// `noAnswer` tells a failure without any HTTP answer (refused, reset,
// time-out, name or proxy not found: the portal is out of reach) from one
// where an answer came and was an error; `status` is that answer's HTTP
// status (0 without one).
class PortalError : public std::exception {
public:
    explicit PortalError(const QString& message, bool noAnswer = false, int status = 0)
        : m_message(message), m_utf8(message.toUtf8()), m_noAnswer(noAnswer), m_status(status) {}
    QString message() const { return m_message; }
    bool noAnswer() const { return m_noAnswer; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    int status() const { return m_status; }
    // What Retry-After asked for, in milliseconds; -1 when it said nothing.
    qint64 retryAfterMs() const { return m_retryAfterMs; }
    // No answer within the whole time allowed.
    bool timedOut() const { return m_timedOut; }
    PortalError& setStatus(int status, qint64 retryAfterMs = -1) {
        m_status = status;
        m_retryAfterMs = retryAfterMs;
        return *this;
    }
    // The same failure told in other words.
    PortalError withMessage(const QString& message) const {
        PortalError e(*this);
        e.m_message = message;
        e.m_utf8 = message.toUtf8();
        return e;
    }
    PortalError& setTimedOut() {
        m_timedOut = true;
        return *this;
    }

    // The answer tells the portal's state, not the message's fault: a
    // gateway that cannot reach the portal (502, 504), the portal closed for
    // maintenance or overloaded (503), too many requests (429).
    static bool isUnavailableStatus(int status) {
        return status == 502 || status == 503 || status == 504 || status == 429;
    }
    bool portalUnavailable() const { return isUnavailableStatus(m_status); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_noAnswer;
    bool m_timedOut = false;
    int m_status = 0;
    qint64 m_retryAfterMs = -1;
};

// The request was given up from outside (the program is ending) before an
// answer came: nothing is known about the message's fate and nothing may be
// written for it.
class PortalAbandoned : public PortalError {
public:
    PortalAbandoned() : PortalError(QStringLiteral("Запит до порталу перервано"), true) {}
};
