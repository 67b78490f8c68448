#pragma once

#include "mail/MailSettings.h"

#include <QList>
#include <QString>

// The ready-made provider settings of the preset menu.
namespace MailPresets {

// A mail provider: its mail domain and server host names.
struct Provider {
    QString domain;
    QString pop3Host;
    QString imapHost;
    QString smtpHost;
};

// One item of the preset menu.
struct Preset {
    QString name; // the menu item's object name, e.g. "ServisUkrButton"
    Provider provider;
    int inProtocol; // MailSettings::Pop3 or Imap
    int inPort;
    bool inSsl;
    int outPort;
    bool outSsl;
    bool separatorBefore; // a group separator above the item
    // "<domain> (POP3)" or "<domain> (IMAP)": the item's caption and hint
    QString caption() const;
    QString incomingHost() const;
};

const Provider& ukrainianProvider();
const Provider& gmailProvider();

// The four items in menu order.
const QList<Preset>& all();

// The mailbox a preset makes of the typed one: the part before the first at
// sign (the whole text when there is none), trimmed, then "@" and the domain.
QString presetMailBox(const QString& typed, const QString& domain);

// The settings after a preset: the mailbox replaced, the incoming protocol,
// host, port and SSL set, the new address in both login fields, the SMTP
// host with port 465 and SSL. Passwords stay as they are.
MailSettings apply(const Preset& preset, MailSettings settings);

} // namespace MailPresets
