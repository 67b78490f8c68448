/*
 * Splits a metrics listen setting at its last colon into host and port, takes the brackets off an
 * IPv6 host such as "[::1]", and checks both.
 */
#include "base/ListenAddress.h"

bool ListenAddress::parse(const QString& given, QHostAddress& address, quint16& port, QString& error) {
    const QString text = given.trimmed();
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    // An empty, non-numeric or too large port, or a host that does not parse, gives the error and
    // leaves port unchanged.
    if (!ok || number > 65535 || !address.setAddress(host)) {
        error =
            QStringLiteral("Невірна адреса метрик \"%1\": потрібно АДРЕСА:ПОРТ (наприклад 127.0.0.1:9464) "
                           "або ПОРТ")
                .arg(text);
        return false;
    }
    port = quint16(number);
    return true;
}
