#pragma once

#include <QString>

#include <functional>

// Passwords kept in the registry are stored protected for the current user:
// on Windows with the system's per-user data protection, elsewhere with
// AES-256-GCM under a random per-user key held in a file only the user can
// read. A protected value carries a prefix, so a value written by an earlier
// installation (without protection) is recognised and read in its old form.
namespace SecretProtection {

// How a value without protection was written by earlier installations.
enum class LegacyForm {
    Base64Ansi, // Base64 of the password's bytes in windows-1251
    Plain,      // the password as is
};

// The legacy form of each stored password value.
inline constexpr LegacyForm DBUserPassForm = LegacyForm::Base64Ansi;     // "DBUserPass"
inline constexpr LegacyForm TarvoProxyPassForm = LegacyForm::Base64Ansi; // "TarvoProxyPass"
inline constexpr LegacyForm ProxyPassForm = LegacyForm::Plain;           // "ProxyPass"

// The protected form of a secret; empty in, empty out. Empty as well when
// protection is not available: lastError() then says why, and the caller
// keeps what it stored before (see Registry::writeSecret). A key file that
// exists but cannot be read or is not one key long is never replaced.
QString protect(const QString& secret);
// Why the last protect() of a non-empty secret gave nothing (a Ukrainian
// text); empty after a protect() that worked.
QString lastError();
// Where a refused secret is reported: the window's and the service's log set
// their own; by default a warning on standard error.
void setRefusalReporter(std::function<void(const QString& text)> report);
// Reports that the value `valueName` was not stored because of `why`.
void reportRefusal(const QString& valueName, const QString& why);
// The secret of a stored value: a protected value is decrypted (empty when
// it was tampered with or cannot be decrypted); any other value is read in
// its legacy form. Empty in, empty out.
QString unprotect(const QString& stored, LegacyForm form);
// Does the stored value carry the protection prefix?
bool isProtected(const QString& stored);

// The file holding the per-user key (not used on Windows). By default
// <user config folder>/Orvexa/ZQConnect.key; tests set their own. Setting a
// path forgets the key loaded before.
QString keyFilePath();
void setKeyFilePath(const QString& path);

} // namespace SecretProtection
