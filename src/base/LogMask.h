#pragma once

#include <QString>

// What of a portal exchange may go into a log line: the organisation's
// password never, and of an answer only a bounded excerpt.
namespace LogMask {

// The longest part of an answer or error text a log line carries.
inline constexpr qsizetype kExcerptChars = 4000;

// `text` with the password replaced by "***" wherever it stands as a value:
// the password itself or its XML-escaped form, neither preceded nor followed
// by a letter, digit or "_" (so "12" is masked in "<Password>12</Password>"
// and "Password: 12", but not inside "Msg 00000012 Ok", where masking would
// show the password by what is left around the stars). Any length counts;
// an empty password masks nothing.
QString maskSecret(const QString& text, const QString& secret);

// `text` when it has at most `limit` characters, else its first `limit`
// characters and a note of the full length.
QString excerpt(const QString& text, qsizetype limit = kExcerptChars);

// The rule of every logged portal text: masked, then cut to
// kExcerptChars. Masking sees a little more than the excerpt keeps, so a
// password that the cut would split is masked whole.
QString forLog(const QString& text, const QString& secret);
// The same for `text` that is the beginning of a longer one of
// `fullLength` characters (a long answer decoded only as far as a line
// shows it): cut as that one would be, its length noted.
QString forLog(const QString& text, const QString& secret, qsizetype fullLength);

// `address` with the user-info of its authority ("user:password@") shown as
// "***@": "https://u:p@host/x" -> "https://***@host/x". The text is taken as
// it is (a damaged setting need not parse); without user-info it is
// returned unchanged. Every address a log line, an error or a message shows
// goes through here.
QString address(const QString& address);
// `text` (an error of a library that may quote the address, in any of its
// spellings) with `address` shown as address() shows it, and its user name
// and password masked as maskSecret() masks a secret.
QString addressInText(const QString& text, const QString& address);

} // namespace LogMask
