#pragma once

#include <QString>

namespace XmlText {

// `value` as XML character data: "&", "<" and ">" as their references.
QString escaped(const QString& value);

} // namespace XmlText
