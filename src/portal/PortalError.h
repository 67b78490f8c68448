#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A portal request that failed; the text is the HTTP client's error text.
class PortalError : public std::exception {
public:
    explicit PortalError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
