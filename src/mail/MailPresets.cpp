/*
 * Gives the preset menu its four fixed provider setups and turns a chosen one into MailSettings.
 * all() builds the list once and returns the same list on every call. apply() copies a preset over
 * settings passed by value and rebuilds the mailbox from the typed local part and the provider's
 * domain.
 */
#include "mail/MailPresets.h"

namespace MailPresets {

QString Preset::caption() const {
    // Any protocol other than Pop3 is captioned "(IMAP)", the same test incomingHost() uses to
    // pick the IMAP host.
    return provider.domain + (inProtocol == MailSettings::Pop3 ? QStringLiteral(" (POP3)") : QStringLiteral(" (IMAP)"));
}

QString Preset::incomingHost() const {
    return inProtocol == MailSettings::Pop3 ? provider.pop3Host : provider.imapHost;
}

// Built on the first call; later calls return the same object.
const Provider& ukrainianProvider() {
    static const Provider p{QStringLiteral("ukr.net"), QStringLiteral("pop3.ukr.net"), QStringLiteral("imap.ukr.net"),
                            QStringLiteral("smtp.ukr.net")};
    return p;
}

const Provider& gmailProvider() {
    static const Provider p{QStringLiteral("gmail.com"), QStringLiteral("pop.gmail.com"),
                            QStringLiteral("imap.gmail.com"), QStringLiteral("smtp.gmail.com")};
    return p;
}

const QList<Preset>& all() {
    // Fields follow Preset's order. MailTab links list positions 0 to 3 to its four actions and
    // handlers, so this order decides what each menu item does.
    static const QList<Preset> presets{
        {QStringLiteral("ServisUkrButton"), ukrainianProvider(), MailSettings::Pop3, 110, false, 465, true, false},
        {QStringLiteral("ServisUkrIMAPButton"), ukrainianProvider(), MailSettings::Imap, 993, true, 465, true, false},
        {QStringLiteral("ServisGMailButton"), gmailProvider(), MailSettings::Pop3, 995, true, 465, true, true},
        {QStringLiteral("ServisGMailIMAPButton"), gmailProvider(), MailSettings::Imap, 993, true, 465, true, false},
    };
    return presets;
}

QString presetMailBox(const QString& typed, const QString& domain) {
    const qsizetype at = typed.indexOf(QLatin1Char('@'));
    const QString local = (at >= 0 ? typed.left(at) : typed).trimmed();
    return local + QLatin1Char('@') + domain;
}

MailSettings apply(const Preset& preset, MailSettings s) {
    s.mailBox = presetMailBox(s.mailBox, preset.provider.domain);
    s.inProtocol = preset.inProtocol;
    s.inHost = preset.incomingHost();
    s.inPort = preset.inPort;
    s.inSsl = preset.inSsl;
    s.inUser = s.mailBox;
    s.outHost = preset.provider.smtpHost;
    s.outPort = preset.outPort;
    s.outSsl = preset.outSsl;
    s.outUser = s.mailBox;
    return s;
}

} // namespace MailPresets
