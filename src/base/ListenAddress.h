#pragma once

#include <QHostAddress>
#include <QString>

namespace ListenAddress {

// "ADDRESS:PORT", "[IPv6]:PORT" or "PORT" (then 127.0.0.1); false with a
// Ukrainian reason when it is none of them.
bool parse(const QString& text, QHostAddress& address, quint16& port, QString& error);

} // namespace ListenAddress
