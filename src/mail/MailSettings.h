#pragma once

#include <QString>

#include <optional>

class Registry;
class TSystemDescription;

// The mail settings of one organisation: the mailbox and the incoming
// (POP3 or IMAP) and outgoing (SMTP) server logins the "Пошта" tab edits.
struct MailSettings {
    enum IncomingProtocol { Pop3 = 0, Imap = 1 };

    QString mailBox;
    int inProtocol = Pop3; // list position: 0 POP3, anything else IMAP
    QString inHost;
    int inPort = 0;
    bool inSsl = false;
    QString inUser;
    QString inPassword;
    int outProtocol = 0; // the single entry SMTP
    QString outHost;
    int outPort = 0;
    bool outSsl = false;
    QString outUser;
    QString outPassword;

    bool operator==(const MailSettings&) const = default;
};

// Where mail settings live. The settings store holds those of the current
// organisation for the run; the user's registry keeps every organisation's
// under "Mail\<TIN>", passwords protected like the other stored passwords,
// so they survive a restart and a switch to another organisation.
namespace MailSettingsStore {

// The store's mail keys (a missing key reads empty or 0).
MailSettings fromStore(const TSystemDescription& store);
// Puts every mail key into the store.
void toStore(TSystemDescription& store, const MailSettings& settings);

// The registry subkey of an organisation's settings: the TIN, trimmed, with
// every character other than an ASCII letter or digit written as "_" and
// the hexadecimal UTF-8 bytes, so no TIN can reach another key.
QString registryKey(const QString& tin);
// The stored settings of an organisation; none when nothing was saved for
// it (or the TIN is blank).
std::optional<MailSettings> load(const Registry& registry, const QString& tin);
// Writes an organisation's settings (nothing for a blank TIN). The caller syncs.
void save(Registry& registry, const QString& tin, const MailSettings& settings);
// Puts the stored settings of `tin` into the store; false (store untouched)
// when none are stored.
bool loadIntoStore(const Registry& registry, TSystemDescription& store, const QString& tin);

} // namespace MailSettingsStore
