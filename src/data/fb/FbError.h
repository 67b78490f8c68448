#pragma once

#include <QString>
#include <exception>

// Any failure of the Firebird layer: the text is the server's formatted
// message (the lines of IUtil::formatStatus joined by "\n"), the code the
// first ISC error code (0 when the failure did not come from the server),
// the operating system's error number the engine reported with it (errno on
// Unix, 0 when there was none).
class FbError : public std::exception {
public:
    explicit FbError(QString text, long iscCode = 0, int osError = 0);
    const QString& text() const { return m_text; }
    long iscCode() const { return m_code; }
    int osError() const { return m_osError; }
    // Another transaction holds the row: a lock conflict without waiting, a
    // lock time-out, a deadlock or an update conflict.
    bool isLockConflict() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
    long m_code;
    int m_osError;
};
