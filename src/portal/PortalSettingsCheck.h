#pragma once

#include "portal/PortalSettings.h"

#include <QString>

// The portal settings that cannot be right, told apart before anything is
// sent: a service address that is no http:// or https:// address (or is
// longer than any real one), a proxy that is not "host" or "host:port".
// Such a setting is a configuration error, not a fault of a message.
namespace PortalSettingsCheck {

// Longest service address taken; a real one is far shorter.
inline constexpr qsizetype kMaxAddressLength = 4096;
// Longest part of a refused value that a message quotes.
inline constexpr qsizetype kExcerptLength = 80;

// Why requests must not go out with these settings (a line for the log and
// the user, quoting at most an excerpt of the value); empty when they may.
QString problem(const PortalSettings& settings);
// The service address alone ("Адреса сервісу ..."); empty when usable.
QString addressProblem(const QString& serviceAddress);
// The proxy server alone; empty when usable (blank: no proxy).
QString proxyProblem(const QString& proxyServer);
// At most kExcerptLength characters of `value`, with its full length when cut.
QString excerpt(const QString& value);

} // namespace PortalSettingsCheck
